# Installs the build tree into WORK_DIR/prefix, then builds and runs consumers of the installed
# library and of the file-level library: with find_package (CMake) and with pkg-config, and runs the
# installed mpadec.
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(flags "")
if(SANITIZE)
  set(flags "-fsanitize=${SANITIZE}")
endif()

# CMake: find_package(qv_dec_mpa) and the imported target.
run("configuring the CMake consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/cmake -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_C_FLAGS=${flags} -DCMAKE_CXX_FLAGS=${flags} -DEXAMPLE=${EXAMPLE})
run("building the CMake consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run("the CMake C consumer" ${WORK_DIR}/cmake/consumer_c ${SAMPLE} ${WORK_DIR}/cmake.pcm)
run("the CMake C++ consumer" ${WORK_DIR}/cmake/consumer_cpp ${SAMPLE})
run("the CMake consumer of the file library" ${WORK_DIR}/cmake/consumer_file ${SAMPLE})

# pkg-config: missing is a failure, never a silent pass.
find_program(PKG_CONFIG NAMES pkg-config pkgconf)
if(NOT PKG_CONFIG)
  message(FATAL_ERROR "pkg-config not found: install it (apt-get install -y pkg-config)")
endif()
file(GLOB_RECURSE pc_files ${prefix}/*/qv_dec_mpa.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one installed qv_dec_mpa.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run("pkg-config --modversion" ${PKG_CONFIG} --modversion qv_dec_mpa)
string(STRIP "${last_output}" version)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config reports version '${version}', expected '${VERSION}'")
endif()
run("pkg-config --cflags" ${PKG_CONFIG} --cflags qv_dec_mpa)
separate_arguments(cflags UNIX_COMMAND "${last_output}")
run("pkg-config --libs" ${PKG_CONFIG} --libs qv_dec_mpa)
separate_arguments(libs UNIX_COMMAND "${last_output}")
run("pkg-config --variable=libdir" ${PKG_CONFIG} --variable=libdir qv_dec_mpa)
string(STRIP "${last_output}" libdir)
separate_arguments(sanitize_flags UNIX_COMMAND "${flags}")
run("compiling the pkg-config C consumer" ${C_COMPILER} ${sanitize_flags} ${cflags} ${EXAMPLE}
    -o ${WORK_DIR}/pc_consumer_c ${libs})
run("compiling the pkg-config C++ consumer" ${CXX_COMPILER} -std=c++20 ${sanitize_flags} ${cflags}
    ${CONSUMER_DIR}/consumer.cpp -o ${WORK_DIR}/pc_consumer_cpp ${libs})
run("pkg-config --cflags --libs qv_mpa_file" ${PKG_CONFIG} --cflags --libs qv_mpa_file)
separate_arguments(file_flags UNIX_COMMAND "${last_output}")
run("compiling the pkg-config consumer of the file library" ${CXX_COMPILER} -std=c++20 ${sanitize_flags}
    ${CONSUMER_DIR}/consumer_file.cpp -o ${WORK_DIR}/pc_consumer_file ${file_flags})
set(ENV{LD_LIBRARY_PATH} ${libdir})
run("the pkg-config consumer of the file library" ${WORK_DIR}/pc_consumer_file ${SAMPLE})
run("the pkg-config C consumer" ${WORK_DIR}/pc_consumer_c ${SAMPLE} ${WORK_DIR}/pc.pcm)
run("the pkg-config C++ consumer" ${WORK_DIR}/pc_consumer_cpp ${SAMPLE})
unset(ENV{LD_LIBRARY_PATH})

# Both consumers decoded the same PCM; the installed mpadec finds the installed library by itself.
file(SHA256 ${WORK_DIR}/cmake.pcm a)
file(SHA256 ${WORK_DIR}/pc.pcm b)
if(NOT a STREQUAL b)
  message(FATAL_ERROR "the two consumers decoded different PCM")
endif()
run("the installed mpadec" ${prefix}/bin/mpadec -q ${SAMPLE} -o ${WORK_DIR}/sample.wav)
foreach(f include/qv_dec_mpa.h include/qv_dec_mpa.hpp include/qv_mpa_file.h include/qv_mpa_file.hpp)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "${f} was not installed")
  endif()
endforeach()
message(STATUS "installed tree at ${prefix} builds and runs with CMake and pkg-config")
