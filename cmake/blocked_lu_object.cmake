# Makes one relocatable object of the optimized BLAS archive's dense LU
# (dgetrf_, dtrsv_ and what they reach), run as `cmake -P` with
#   ARCHIVE   the library's static archive
#   OUTPUT    the object to write
#   LINKER, AR, OBJCOPY, NM   the binutils of the target
#   PREFIX    the prefix of the names kept global (PREFIX_dgetrf_, PREFIX_dtrsv_,
#             the set-up PREFIX_gotoblas_init, the kernel selection's
#             PREFIX_gotoblas, PREFIX_gotoblas_dynamic_init and
#             PREFIX_gotoblas_corename) and of the environment reads'
#             replacements the unit defines (PREFIX_getenv; on Windows also
#             PREFIX_imp_GetEnvironmentVariableA)
#   KEEP      the kernel sets kept, comma-separated, of PRESCOTT (SSE3),
#             SANDYBRIDGE (AVX), HASWELL (AVX2 with FMA) and SKYLAKEX
#             (AVX-512); PRESCOTT always
#
# Only the two entries and the kernel selection stay global, renamed, so that
# the reference BLAS and LAPACK linked beside it keep every other name. The
# error hook's member is left out: the object calls our xerbla_, as the
# reference LAPACK does. The library's reads of the environment go to the
# unit's replacements, so that a host's settings for its own BLAS (the
# kernel set, messages, block sizes) never reach this copy. Its set-up
# (gotoblas_init, a constructor) is taken out of the load: the unit calls it
# before the first factorization, so a host that never solves a large dense
# system does not pay for it at every load.
#
# Each kernel set's table names every kernel of the set; the single-precision
# ones (i?s..._SET), which no double routine calls, are defined as 0 and so
# never linked.
#
# The kernels are chosen at run time. Every processor family is folded onto
# the most capable kept set within what it executes, which keeps the object
# small (an archive built for a list of sets has only those).

cmake_minimum_required(VERSION 3.20)

foreach(var ARCHIVE OUTPUT LINKER AR OBJCOPY NM PREFIX KEEP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "blocked_lu_object.cmake: ${var} is not set")
  endif()
endforeach()

string(REPLACE "," ";" KEEP "${KEEP}")
# The families by the instructions they execute, from the least.
set(level_PRESCOTT PRESCOTT ATHLON KATMAI COPPERMINE NORTHWOOD BANIAS OPTERON OPTERON_SSE3
    BARCELONA BOBCAT NANO NEHALEM CORE2 PENRYN DUNNINGTON ATOM)
set(level_SANDYBRIDGE SANDYBRIDGE BULLDOZER PILEDRIVER STEAMROLLER EXCAVATOR)
set(level_HASWELL HASWELL ZEN)
set(level_SKYLAKEX SKYLAKEX COOPERLAKE)
set(defsyms "")
set(kept PRESCOTT)
foreach(level PRESCOTT SANDYBRIDGE HASWELL SKYLAKEX)
  if(level IN_LIST KEEP)
    set(kept ${level})
  endif()
  foreach(family IN LISTS level_${level})
    if(NOT family STREQUAL kept)
      list(APPEND defsyms "--defsym=gotoblas_${family}=gotoblas_${kept}")
    endif()
  endforeach()
endforeach()

set(work ${OUTPUT}.work)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})
file(COPY_FILE ${ARCHIVE} ${work}/lib.a)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${err}")
  endif()
endfunction()

execute_process(COMMAND ${AR} t ${work}/lib.a OUTPUT_VARIABLE members RESULT_VARIABLE rc)
string(REGEX MATCH "(^|\n)xerbla\\.(o|obj)(\n|$)" hook "${members}")
string(STRIP "${hook}" hook)
if(NOT rc EQUAL 0 OR hook STREQUAL "")
  message(FATAL_ERROR "${ARCHIVE}: no member xerbla.o or xerbla.obj")
endif()
run(${AR} d ${work}/lib.a ${hook})
execute_process(COMMAND ${NM} --defined-only ${work}/lib.a OUTPUT_VARIABLE defined
  RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${ARCHIVE} failed")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [TDRB] i?s[a-z0-9_]*_[A-Z][A-Z0-9_]*\n" singles "${defined}")
list(REMOVE_DUPLICATES singles)
foreach(line IN LISTS singles)
  string(REGEX REPLACE "^[0-9a-f]+ [TDRB] ([^\n]*)\n$" "--defsym=\\1=0" line "${line}")
  list(APPEND defsyms "${line}")
endforeach()
set(selection gotoblas gotoblas_init gotoblas_dynamic_init gotoblas_corename)
set(keep -G dgetrf_ -G dtrsv_)
set(renames --redefine-sym dgetrf_=${PREFIX}_dgetrf_ --redefine-sym dtrsv_=${PREFIX}_dtrsv_
    --redefine-sym getenv=${PREFIX}_getenv
    --redefine-sym __imp_GetEnvironmentVariableA=${PREFIX}_imp_GetEnvironmentVariableA)
foreach(name IN LISTS selection)
  list(APPEND keep -G ${name})
  list(APPEND renames --redefine-sym ${name}=${PREFIX}_${name})
endforeach()
run(${LINKER} -r ${defsyms} -u dgetrf_ -u dtrsv_ -o ${work}/lu.o ${work}/lib.a)
run(${OBJCOPY} --strip-debug --wildcard -R .init_array* -R .rela.init_array* -R .ctors* ${keep}
    ${work}/lu.o ${work}/local.o)
run(${OBJCOPY} ${renames} ${work}/local.o ${OUTPUT})
file(REMOVE_RECURSE ${work})
