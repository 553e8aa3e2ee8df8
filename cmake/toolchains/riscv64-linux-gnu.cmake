# 64-bit RISC-V Linux (RV64GC), run under qemu.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(BRAVIK_CROSS_TRIPLE riscv64-linux-gnu)
set(BRAVIK_CROSS_EMULATOR qemu-riscv64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
