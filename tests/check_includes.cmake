cmake_minimum_required(VERSION 3.25)
# The include directions of the library's folders, so that a stage never reaches against the data
# flow: every #include "folder/..." in the core folders is checked against the rules below.
# cmake -DSOURCE_DIR=<repository> -P check_includes.cmake

set(core api bitstream decoder framing kernels layer12 layer3 synthesis)
# Folders each one must not include. The lane types of kernels/ (lanes_*.h) are open to every
# stage; its dispatch table is for the handle and the frame driver only.
set(forbid_framing layer12 layer3 synthesis decoder kernels)
set(forbid_bitstream api layer12 layer3 synthesis decoder kernels)
set(forbid_layer12 api layer3 synthesis decoder kernels)
set(forbid_layer3 api layer12 synthesis decoder kernels)
set(forbid_synthesis api bitstream layer12 layer3 decoder kernels)
set(forbid_kernels api decoder)
set(forbid_decoder)
set(forbid_api)
set(outside tests tools bench fuzz examples)
# Where the data flow does go that way: the decode-mode driver calls the frame decoder, and the
# frame header holds the choice of Layer II allocation table.
set(allowed
  "framing/decode_feed.cpp -> decoder/decode_frame.h"
  "framing/frame_header.h -> layer12/layer2_alloc_tables.h")

set(failures "")
foreach(folder IN LISTS core)
  file(GLOB files ${SOURCE_DIR}/${folder}/*.h ${SOURCE_DIR}/${folder}/*.cpp)
  if(NOT files)
    string(APPEND failures "  no sources in ${folder}/\n")
  endif()
  foreach(path IN LISTS files)
    file(RELATIVE_PATH file ${SOURCE_DIR} ${path})
    file(STRINGS ${path} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
      if(NOT target MATCHES "/")
        continue()
      endif()
      string(REGEX REPLACE "/.*" "" to "${target}")
      set(bad OFF)
      if(to IN_LIST forbid_${folder} OR to IN_LIST outside)
        set(bad ON)
      endif()
      if(to STREQUAL "kernels" AND target MATCHES "^kernels/lanes_[a-z0-9]+\\.h$" AND NOT folder STREQUAL "bitstream"
         AND NOT folder STREQUAL "framing")
        set(bad OFF)
      endif()
      if("${file} -> ${target}" IN_LIST allowed)
        set(bad OFF)
      endif()
      if(bad)
        string(APPEND failures "  ${file} includes ${target}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes against the folders' directions:\n${failures}")
endif()
