# Cross build for the goggles: 32-bit ARM, hard float, NEON, one static binary.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static)
# The cross toolchain's own root, and "/" for the libraries of Debian's multiarch archive
# (libpng-dev:armhf, zlib1g-dev:armhf) in /usr/lib/arm-linux-gnueabihf. The host's libraries sit
# in a directory named after their own architecture, which an armhf lookup never searches.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every program is static, so only archives will link: FindZLIB and FindPNG are pointed at them
# (the archive's file name first among the names FindPNG tries).
set(ZLIB_USE_STATIC_LIBS ON)
set(PNG_NAMES libpng16.a)
