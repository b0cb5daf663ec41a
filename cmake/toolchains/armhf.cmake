# Cross build for the phone's 32-bit ARM (hard-float ABI) with Debian's arm-linux-gnueabihf
# compiler, against the armhf -dev packages installed beside the host's (multiarch). Tests
# run under qemu-arm with a Cortex-A15 model, which has NEON.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# No -L: the ARM programs load Debian's multiarch libc6:armhf (/lib/ld-linux-armhf.so.3 and
# /lib/arm-linux-gnueabihf), which the libraries they link were built against. The libraries
# of the build machine that are not installed there (below) are found through the library
# path the emulator gives its program (set after them).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu cortex-a15)
# The phone's instruction set; NEON sources add -mfpu=neon themselves. -Wno-psabi: GCC notes
# at every std::vector growth of a type with a 64-bit member that GCC 7 changed how such
# arguments are passed; the whole tree is built by one compiler, so the note says nothing.
# -D_FILE_OFFSET_BITS=64: 64-bit off_t and ino_t in stat, readdir and lseek, which with 32-bit
# ones fail with EOVERFLOW on a file past 2 GiB, an inode number past 2^32 or (under qemu-arm,
# whose host file system hands out 64-bit directory offsets) any directory walk at all.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfloat-abi=hard -mfpu=vfpv3-d16 -Wno-psabi -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfloat-abi=hard -mfpu=vfpv3-d16 -Wno-psabi -D_FILE_OFFSET_BITS=64")

# pkg-config reads the armhf packages' .pc files only, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Debian's farmhash is not multiarch (its armhf package would remove the host's): the armhf
# library is unpacked under build/ by scripts/fetch-armhf-farmhash, its header is the host's.
# Linked by -L only, so that no shipped file carries its directory: the programs find it at
# run time through the emulator's library path.
set(NATIVE_ARMHF_FARMHASH_DIR "${CMAKE_CURRENT_LIST_DIR}/../../build/third_party/farmhash-armhf/usr/lib/arm-linux-gnueabihf")
get_filename_component(NATIVE_ARMHF_FARMHASH_DIR "${NATIVE_ARMHF_FARMHASH_DIR}" ABSOLUTE)
if(EXISTS "${NATIVE_ARMHF_FARMHASH_DIR}/libfarmhash.so")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${NATIVE_ARMHF_FARMHASH_DIR}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-L${NATIVE_ARMHF_FARMHASH_DIR}")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-L${NATIVE_ARMHF_FARMHASH_DIR}")
endif()

# Debian's armhf OpenCV runtime libraries are unpacked under build/ by
# scripts/fetch-armhf-opencv (installed with apt they would upgrade host packages), its
# headers are the host's; cmake/opencv-armhf/OpenCVConfig.cmake describes them to
# find_package(OpenCV). The programs find them, and the libraries they load, at run time
# through the emulator's library path.
get_filename_component(OpenCV_DIR "${CMAKE_CURRENT_LIST_DIR}/../opencv-armhf" ABSOLUTE)
set(OpenCV_DIR "${OpenCV_DIR}" CACHE PATH "The armhf OpenCV package description" FORCE)
get_filename_component(NATIVE_ARMHF_OPENCV_LIB_DIR
  "${CMAKE_CURRENT_LIST_DIR}/../../build/third_party/opencv-armhf/usr/lib/arm-linux-gnueabihf"
  ABSOLUTE)

# The library path the emulator gives every program it runs (CTest's tests, and the children
# the tests start through testing/emulator.h), and so every library those load: the two
# unpacked trees above and the platform stand-ins' shared libraries (platform/lib of the
# build tree). A shipped file carries no run path of this machine; where a deliverable runs
# here, the emulator finds what it needs, as the phone's loader finds its system libraries.
list(APPEND CMAKE_CROSSCOMPILING_EMULATOR
     -E "LD_LIBRARY_PATH=${NATIVE_ARMHF_FARMHASH_DIR}:${NATIVE_ARMHF_OPENCV_LIB_DIR}:${CMAKE_BINARY_DIR}/platform/lib")
