# 32-bit ARM Linux, run under qemu: Debian's armhf, whose baseline is ARMv7
# with Thumb-2 and VFPv3-D16, hard-float, and no NEON.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(BRAVIK_CROSS_TRIPLE arm-linux-gnueabihf)
set(BRAVIK_CROSS_EMULATOR qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
