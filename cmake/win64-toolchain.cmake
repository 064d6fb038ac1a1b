# Cross build of the unit for 64-bit Windows with the distribution's MinGW-w64
# compilers (POSIX thread model). The LAPACK, BLAS and libf2c archives and the
# uthash headers come from the cache that scripts/win64-deps.sh fills.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_Fortran_COMPILER ${triple}-gfortran-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(MARVEK_WIN64_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/win64-deps CACHE PATH
  "LAPACK, BLAS, libf2c and uthash for the cross build")
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${MARVEK_WIN64_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing but system DLLs at run time: the compiler's own libraries
# (libstdc++, libgcc, libgfortran, winpthread) are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# uthash: headers only, copied into the cache.
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${MARVEK_WIN64_DEPS}/include)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${MARVEK_WIN64_DEPS}/include)
