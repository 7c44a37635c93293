# Cross build for arm64 with Debian's cross compiler aarch64-linux-gnu-g++ and the arm64 libraries of
# multiarch (dpkg --add-architecture arm64): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The libraries, headers and CMake packages of arm64; the build's own programs from the host.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig)
# Test programs run under qemu-user; the suite needs binfmt_misc as well, since the programs it
# runs start others.
find_program(KV_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(KV_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KV_QEMU})
endif()
