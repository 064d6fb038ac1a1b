# The tests of the Windows build run under Wine, in a prefix of the build
# tree made afresh by the build (wineboot, no display), through
# scripts/wine-run.sh. GoogleTest is built from the distribution's sources.

# The framework's options take the values set here without a policy warning.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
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

# A library a model could name, for the loading of model libraries: the unit.
function(marvek_win64_checks)
  target_compile_definitions(fmu_module_path_test PRIVATE
    MARVEK_MODEL_LIBRARY="$<TARGET_FILE:marvektolenbusk>")
  add_dependencies(fmu_module_path_test marvektolenbusk)

  # The Windows build beside the Linux one (MARVEK_LINUX_BUILD, built first).
  # The build machine's Python with SciPy, by path: a target would be run
  # through Wine.
  set(python /usr/bin/python3)
  find_program(MARVEK_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
  set(wine ${CMAKE_CROSSCOMPILING_EMULATOR})
  add_test(NAME win64.TheDllExportsTheInterfaceAndImportsOnlySystemDlls
    COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/fmu/dll_tables.py
      ${MARVEK_OBJDUMP} ${MARVEK_FMU} ${CMAKE_SOURCE_DIR}/fmu/marvektolenbusk.map)
  # Each kernel set of the dense LU under Wine: the Linux build's bits, with
  # a host's OPENBLAS_* settings and without.
  add_test(NAME win64.DenseLuKernelSetsAsOnLinux
    COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/numerics/dense_lu/host_settings.py
      --linux ${MARVEK_LINUX_BUILD}/tests/numerics_dense_lu_dense_lu_test
      $<TARGET_FILE:numerics_dense_lu_dense_lu_test> ${wine})
  add_test(NAME win64.TheBeamInBothHostsBitForBit
    COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/host/beam_on_windows.py
      ${MARVEK_FMU} ${MARVEK_LINUX_BUILD}/host/beam_host $<TARGET_FILE:beam_host> ${wine})
  add_test(NAME win64.PlatformFilesFromAFolderOutsideTheCodePage
    COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/base/platform_in_greek_folder.py
      $<TARGET_FILE:base_platform_files_test> ${wine})
  add_test(NAME win64.TalskerOnWindowsAgreesWithLinux
    COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/talsker/talsker_on_windows.py
      ${MARVEK_LINUX_BUILD}/talsker/talsker $<TARGET_FILE:talsker> ${wine})
  add_test(NAME win64.TalskerOnAFullFileSystemLeavesWholeFiles
    COMMAND ${python} ${CMAKE_CURRENT_SOURCE_DIR}/talsker/talsker_full_disk_on_windows.py
      ${MARVEK_LINUX_BUILD}/talsker/talsker $<TARGET_FILE:talsker> ${wine})
  # A Wine server of its own on the same prefix: alone.
  set_tests_properties(win64.TalskerOnAFullFileSystemLeavesWholeFiles PROPERTIES
    SKIP_RETURN_CODE 77 RUN_SERIAL TRUE)
endfunction()
