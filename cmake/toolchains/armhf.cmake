# Cross build for armhf with Debian's cross compiler arm-linux-gnueabihf-g++ and the armhf libraries of
# multiarch (dpkg --add-architecture armhf): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# The libraries, headers and CMake packages of armhf; the build's own programs from the host.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig)
# Test programs run under qemu-user; the suite needs binfmt_misc as well, since the programs it
# runs start others.
find_program(KV_QEMU NAMES qemu-arm-static qemu-arm)
if(KV_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KV_QEMU})
endif()
