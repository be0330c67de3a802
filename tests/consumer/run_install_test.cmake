# Installs the build into a scratch prefix that already holds files of other
# packages under the stand-ins' names (headers such as TFile.h, gear/, EVENT/,
# libraries such as libROOT.so), then checks that
#  - every one of those files is still there, unchanged;
#  - the package installed only into folders and names of its own;
#  - the README shows the consumer's program as it is;
#  - the consumer project (the README's example) configures, builds without a
#    C++ standard of its own (with clang++-14 when there is one) and runs;
#  - the installed program runs.
# Arguments: BUILD_DIR, CONSUMER_DIR, WORK_DIR, SOURCE_DIR, LIBDIR, STANDINS (comma-separated).
cmake_minimum_required(VERSION 3.20)
string(REPLACE "," ";" STANDINS "${STANDINS}")
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

# Files of "another package" in the prefix: every top-level header and one
# header of every top-level folder of every stand-in, and its library.
set(markers "")
file(GLOB entries ${SOURCE_DIR}/platform/*/include/*)
foreach(entry IN LISTS entries)
  get_filename_component(name ${entry} NAME)
  if(IS_DIRECTORY ${entry})
    file(GLOB_RECURSE inside RELATIVE ${entry} ${entry}/*.h)
    list(GET inside 0 first)
    list(APPEND markers include/${name}/${first} include/${name}/from-another-package.h)
  else()
    list(APPEND markers include/${name})
  endif()
endforeach()
foreach(lib IN LISTS STANDINS)
  list(APPEND markers ${LIBDIR}/lib${lib}.so)
endforeach()
foreach(marker IN LISTS markers)
  # A header that stops the build when it is included instead of the package's own.
  file(WRITE ${prefix}/${marker} "#error \"${marker} of another package was used\"\n")
  file(SHA256 ${prefix}/${marker} hash)
  list(APPEND hashes ${hash})
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "install failed: ${rc}")
endif()

set(i 0)
foreach(marker IN LISTS markers)
  list(GET hashes ${i} expected)
  math(EXPR i "${i} + 1")
  if(NOT EXISTS ${prefix}/${marker})
    message(FATAL_ERROR "installing removed ${marker} of another package")
  endif()
  file(SHA256 ${prefix}/${marker} hash)
  if(NOT hash STREQUAL expected)
    message(FATAL_ERROR "installing overwrote ${marker} of another package")
  endif()
endforeach()
list(LENGTH markers nMarkers)

# Everything else in the prefix is the package's own.
file(GLOB_RECURSE installed RELATIVE ${prefix} ${prefix}/*)
foreach(path IN LISTS installed)
  if(path IN_LIST markers)
    continue()
  endif()
  if(NOT path MATCHES "^(include/OrvexMarlin/|${LIBDIR}/libOrvex(Marlin|Sim)[^/]*\\.so|${LIBDIR}/cmake/OrvexMarlin/|bin/orvex-tracking$)")
    message(FATAL_ERROR "installed outside the package's own folders and names: ${path}")
  endif()
endforeach()
foreach(expected include/OrvexMarlin/platform/TFile.h include/OrvexMarlin/ZUNImpl/FTDTrack.h
    include/OrvexMarlin/OrvexSim/Simulator.h ${LIBDIR}/libOrvexMarlinROOT.so ${LIBDIR}/libOrvexSim.so
    bin/orvex-tracking)
  if(NOT EXISTS ${prefix}/${expected})
    message(FATAL_ERROR "not installed: ${expected}")
  endif()
endforeach()

# The README shows the consumer's program as it is.
file(READ ${CONSUMER_DIR}/main.cpp program)
file(READ ${SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "${program}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md does not show tests/consumer/main.cpp as it is")
endif()

set(compiler "")
find_program(CLANG14 clang++-14)
if(CLANG14)
  set(compiler -DCMAKE_CXX_COMPILER=${CLANG14})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/build ${compiler}
  -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "configuring the consumer failed: ${rc}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "building the consumer failed: ${rc}")
endif()
execute_process(COMMAND ${WORK_DIR}/build/consumer RESULT_VARIABLE rc OUTPUT_VARIABLE out)
message(STATUS "${out}")
if(rc OR NOT out MATCHES "consumer ok")
  message(FATAL_ERROR "the consumer failed: ${rc} ${out}")
endif()

execute_process(COMMAND ${prefix}/bin/orvex-tracking -n 1 -p 5 --no-progress --root-file "" --picture ""
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc OR NOT out MATCHES "=== vertex road")
  message(FATAL_ERROR "the installed program failed: ${rc} ${out} ${err}")
endif()
message(STATUS "${nMarkers} files of other packages kept unchanged; consumer built with ${CLANG14}")
