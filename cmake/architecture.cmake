# The architecture the build is for, as Debian names it (amd64, i386, arm64, armhf), and how
# each test program is compiled on it. The compiler says what it builds for: the machine's own
# name can be a 64-bit kernel's under a 32-bit system (armhf on an arm64 kernel, i386 on amd64).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE KV_TARGET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(KV_TARGET MATCHES "^x86_64-")
  set(KV_ARCH amd64)
elseif(KV_TARGET MATCHES "^i[3-6]86-")
  set(KV_ARCH i386)
elseif(KV_TARGET MATCHES "^aarch64-")
  set(KV_ARCH arm64)
elseif(KV_TARGET MATCHES "^arm.*-gnueabihf$")
  set(KV_ARCH armhf)
else()
  message(FATAL_ERROR "Kirvello Lite builds for amd64, i386, arm64 and armhf; this compiler "
    "builds for ${KV_TARGET}.")
endif()

# For each architecture: kv1.exe at the baseline that Debian builds the whole system for,
# kv2.exe at a later level that current processors of the architecture have, and the 32-bit
# program kv34.exe, with the compiler that makes it (none named: the build's own). On x86 the
# 32-bit program computes in SSE registers, IEEE single and double without x87 extended
# intermediates; on ARM the VFP unit computes so anyway.
set(KV_X86_32BIT_OPTIONS -march=i686 -mtune=generic -msse2 -mfpmath=sse)
set(KV_ARMHF_OPTIONS -march=armv7-a+fp -mfloat-abi=hard -mthumb -mtune=generic-armv7-a)
if(KV_ARCH STREQUAL amd64)
  set(KV_KV1_OPTIONS -march=x86-64 -mtune=generic)
  set(KV_KV2_OPTIONS -march=x86-64-v2 -mtune=generic)
  set(KV_32BIT_OPTIONS ${KV_X86_32BIT_OPTIONS})
  set(KV_32BIT_TARGET i686-linux-gnu)
  set(KV_32BIT_PACKAGE g++-i686-linux-gnu)
elseif(KV_ARCH STREQUAL i386)
  # Position-independent i386 code would reach its data through a call to a thunk in every
  # procedure: calls that are not the workload's.
  set(KV_KV1_OPTIONS -march=i686 -mtune=generic -fno-pie)
  set(KV_KV2_OPTIONS -march=x86-64-v2 -mtune=generic -fno-pie)
  set(KV_16BIT_LINK_OPTIONS -no-pie)
  set(KV_32BIT_OPTIONS ${KV_X86_32BIT_OPTIONS})
elseif(KV_ARCH STREQUAL arm64)
  set(KV_KV1_OPTIONS -march=armv8-a -mtune=generic)
  set(KV_KV2_OPTIONS -march=armv8.2-a -mtune=generic)
  set(KV_32BIT_OPTIONS ${KV_ARMHF_OPTIONS})
  set(KV_32BIT_TARGET arm-linux-gnueabihf)
  set(KV_32BIT_PACKAGE g++-arm-linux-gnueabihf)
else()
  set(KV_KV1_OPTIONS ${KV_ARMHF_OPTIONS})
  set(KV_KV2_OPTIONS -march=armv7-a+neon-vfpv4 -mfloat-abi=hard -mthumb -mtune=generic-armv7-a)
  set(KV_32BIT_OPTIONS ${KV_ARMHF_OPTIONS})
endif()
message(STATUS "Building for ${KV_ARCH} (${KV_TARGET})")

# On a 32-bit system every file's size, offset and inode number in 64 bits: the status of a
# file with a large inode number (XFS, Btrfs, overlay file systems), and the entries of a
# folder whose positions need 64 bits (ext4's hashes, as an emulated 32-bit program is given
# them), read as on a 64-bit one.
if(KV_ARCH STREQUAL i386 OR KV_ARCH STREQUAL armhf)
  add_compile_definitions(_FILE_OFFSET_BITS=64)
endif()

# A launcher that runs `compiler` in the place of the build's own, which comes to it as its
# first argument: a target that has it as compiler and linker launcher keeps the build's rules
# and is built by another compiler of the machine (the 32-bit one, or in a cross build the
# build machine's own, for the tools that run during the build).
function(kv_compiler_launcher compiler out)
  get_filename_component(name ${compiler} NAME)
  set(launcher ${CMAKE_BINARY_DIR}/launchers/${name})
  file(CONFIGURE OUTPUT ${launcher} @ONLY CONTENT
    "#!/bin/sh\n# @compiler@ in the place of the build's compiler (the first argument).\nshift\nexec '@compiler@' \"$@\"\n")
  file(CHMOD ${launcher} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(${out} ${launcher} PARENT_SCOPE)
endfunction()

function(kv_build_with target launcher)
  set_target_properties(${target} PROPERTIES
    CXX_COMPILER_LAUNCHER ${launcher} CXX_LINKER_LAUNCHER ${launcher})
endfunction()
