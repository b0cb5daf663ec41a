# Cross build for the phone's 32-bit ARM (hard-float ABI) with Debian's arm-linux-gnueabihf
# compiler, against the armhf -dev packages installed beside the host's (multiarch). Tests
# run under qemu-arm with a Cortex-A15 model, which has NEON.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu cortex-a15)
# The phone's instruction set; NEON sources add -mfpu=neon themselves.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfloat-abi=hard -mfpu=vfpv3-d16")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfloat-abi=hard -mfpu=vfpv3-d16")
