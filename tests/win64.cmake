# The tests of the Windows build run under Wine, in a prefix of the build
# tree made afresh by the build (wineboot, no display), through
# scripts/wine-run.sh. GoogleTest is built from the distribution's sources.

set(gtest_disable_pthreads OFF)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
foreach(lib gtest gtest_main gmock)
  if(NOT TARGET GTest::${lib})
    add_library(GTest::${lib} ALIAS ${lib})
  endif()
endforeach()

find_program(MARVEK_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH REQUIRED)
set(MARVEK_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(wine_ready ${MARVEK_WINEPREFIX}/system.reg)
add_custom_command(OUTPUT ${wine_ready}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh --setup ${MARVEK_WINEPREFIX} ${MARVEK_WINE}
  COMMENT "Setting up the Wine prefix ${MARVEK_WINEPREFIX}"
  VERBATIM)
add_custom_target(wine_prefix ALL DEPENDS ${wine_ready})
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${MARVEK_WINEPREFIX}
  ${MARVEK_WINE})

# What compares the Windows build with the Linux one.
function(marvek_win64_checks)
  find_program(MARVEK_OBJDUMP ${triple}-objdump x86_64-w64-mingw32-objdump REQUIRED)
endfunction()
