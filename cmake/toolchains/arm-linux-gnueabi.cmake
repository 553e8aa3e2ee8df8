# 32-bit ARM Linux for every Raspberry Pi and other ARMv6 boards, run under
# qemu: Debian's armel C library and compiler (soft-float calling
# convention), built for ARMv6, so that one static tool runs on the ARMv6
# Pi 1, Zero and Zero W as well as on every later ARM. The NEON row kernel
# is built for ARMv7 with NEON and chosen at run time (CMakeLists.txt).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(BRAVIK_CROSS_TRIPLE arm-linux-gnueabi)
set(BRAVIK_CROSS_EMULATOR qemu-arm-static)
set(CMAKE_C_FLAGS_INIT -march=armv6)
set(CMAKE_CXX_FLAGS_INIT -march=armv6)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
