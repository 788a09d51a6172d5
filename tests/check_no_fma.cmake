# Checks that LIB contains no fused multiply-add: a fused operation rounds once where the decoder
# rounds twice, and the output must match to the bit. Contraction is off, but an instruction set
# such as AVX-512 brings the instructions along, so the binary itself is checked.
execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${LIB}
                OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]*[ \t]v?f(n)?m(add|sub|addsub|subadd)[0-9]*[ps][sdh][^\n]*" fused "${out}")
if(fused)
  list(LENGTH fused count)
  list(SUBLIST fused 0 10 first)
  string(REPLACE ";" "\n" first "${first}")
  message(FATAL_ERROR "${count} fused multiply-add instructions in ${LIB}, first:\n${first}")
endif()
message(STATUS "no fused multiply-add in ${LIB}")
