# libFuzzer targets: cmake -DCMAKE_CXX_COMPILER=clang++ -DHVTEL_FUZZ=ON ...
# Each links the sources it exercises directly, so that they are instrumented
# for coverage. `ctest -L fuzz` runs each target briefly over its seed corpus.
option(HVTEL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(HVTEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(WARNING "HVTEL_FUZZ needs clang; the fuzz targets are not built")
  else()
    set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-omit-frame-pointer)
    set(lexer_srcs comments keywords lex_messages line_reader literals split_args statement_checks)
    list(TRANSFORM lexer_srcs PREPEND ${CMAKE_SOURCE_DIR}/script/)
    list(TRANSFORM lexer_srcs APPEND .cpp)
    add_executable(fuzz_lexer ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_lexer.cpp ${lexer_srcs})
    target_include_directories(fuzz_lexer PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(fuzz_lexer PRIVATE ${fuzz_flags})
    target_link_options(fuzz_lexer PRIVATE ${fuzz_flags})
    target_link_libraries(fuzz_lexer PRIVATE hv_base)
    hvtel_warnings(fuzz_lexer)
    # New inputs go to the first corpus directory: a scratch one in the build
    # tree, so the seeds in the source tree stay as they are.
    set(scratch ${CMAKE_CURRENT_BINARY_DIR}/fuzz_lexer_corpus)
    add_test(NAME fuzz_lexer_scratch COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch})
    add_test(NAME fuzz_lexer_smoke
             COMMAND fuzz_lexer -runs=50000 -max_len=4096 ${scratch} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus_lexer)
    set_tests_properties(fuzz_lexer_scratch PROPERTIES LABELS fuzz FIXTURES_SETUP fuzz_lexer_dir)
    set_tests_properties(fuzz_lexer_smoke PROPERTIES LABELS fuzz FIXTURES_REQUIRED fuzz_lexer_dir)

    # The compiler over whole scripts: every script/ source is linked in
    # instrumented; the rest of the system comes from the libraries.
    file(GLOB compiler_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/script/*.cpp ${CMAKE_SOURCE_DIR}/script/builtins/*.cpp)
    add_executable(fuzz_compiler ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_compiler.cpp ${compiler_srcs})
    target_include_directories(fuzz_compiler PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(fuzz_compiler PRIVATE ${fuzz_flags})
    target_link_options(fuzz_compiler PRIVATE ${fuzz_flags})
    target_link_libraries(fuzz_compiler PRIVATE hv_host)
    hvtel_warnings(fuzz_compiler)
    set(compiler_scratch ${CMAKE_CURRENT_BINARY_DIR}/fuzz_compiler_corpus)
    add_test(NAME fuzz_compiler_scratch COMMAND ${CMAKE_COMMAND} -E make_directory ${compiler_scratch})
    add_test(NAME fuzz_compiler_smoke
             COMMAND fuzz_compiler -runs=20000 -max_len=4096 -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/compiler.dict
                     ${compiler_scratch} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus_compiler)
    set_tests_properties(fuzz_compiler_scratch PROPERTIES LABELS fuzz FIXTURES_SETUP fuzz_compiler_dir)
    set_tests_properties(fuzz_compiler_smoke PROPERTIES LABELS fuzz FIXTURES_REQUIRED fuzz_compiler_dir)

    # The same target over the random valid programs of the statement-sequence
    # tests: deep, well-formed nesting that random bytes rarely reach.
    add_executable(gen_programs ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/gen_programs.cpp)
    target_include_directories(gen_programs PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    hvtel_warnings(gen_programs)
    set(programs_corpus ${CMAKE_CURRENT_BINARY_DIR}/fuzz_compiler_programs)
    add_test(NAME fuzz_compiler_programs_seed
             COMMAND ${CMAKE_COMMAND} -E make_directory ${programs_corpus})
    add_test(NAME fuzz_compiler_programs_gen COMMAND gen_programs ${programs_corpus} 300)
    add_test(NAME fuzz_compiler_programs
             COMMAND fuzz_compiler -runs=20000 -max_len=16384 -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/compiler.dict
                     ${programs_corpus})
    set_tests_properties(fuzz_compiler_programs_seed PROPERTIES LABELS fuzz FIXTURES_SETUP fuzz_programs_dir)
    set_tests_properties(fuzz_compiler_programs_gen PROPERTIES LABELS fuzz FIXTURES_SETUP fuzz_programs_gen
                                                               FIXTURES_REQUIRED fuzz_programs_dir)
    set_tests_properties(fuzz_compiler_programs PROPERTIES LABELS fuzz FIXTURES_REQUIRED "fuzz_programs_dir;fuzz_programs_gen")

    # The value built-ins: text, numbers, dates, encodings, regular expressions.
    set(builtins_srcs script/var script/map script/builtins/string_functions script/builtins/number_functions
        script/builtins/time_functions script/builtins/unicode_functions script/builtins/text_codec
        services/regex_functions)
    list(TRANSFORM builtins_srcs PREPEND ${CMAKE_SOURCE_DIR}/)
    list(TRANSFORM builtins_srcs APPEND .cpp)
    add_executable(fuzz_builtins ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_builtins.cpp ${builtins_srcs})
    target_include_directories(fuzz_builtins PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(fuzz_builtins PRIVATE ${fuzz_flags})
    target_link_options(fuzz_builtins PRIVATE ${fuzz_flags})
    target_link_libraries(fuzz_builtins PRIVATE hv_base PkgConfig::PCRE2)
    hvtel_warnings(fuzz_builtins)
    set(builtins_scratch ${CMAKE_CURRENT_BINARY_DIR}/fuzz_builtins_corpus)
    add_test(NAME fuzz_builtins_scratch COMMAND ${CMAKE_COMMAND} -E make_directory ${builtins_scratch})
    add_test(NAME fuzz_builtins_smoke
             COMMAND fuzz_builtins -runs=50000 -max_len=4096
                     -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/builtins.dict ${builtins_scratch}
                     ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus_builtins)
    set_tests_properties(fuzz_builtins_scratch PROPERTIES LABELS fuzz FIXTURES_SETUP fuzz_builtins_dir)
    set_tests_properties(fuzz_builtins_smoke PROPERTIES LABELS fuzz FIXTURES_REQUIRED fuzz_builtins_dir)
    # What the SIP lines read from the network: SDP, RTP and telephone-events
    # through the jitter buffer, digest values, address lists.
    set(sip_media_srcs sdp rtp_packet jitter_buffer sip_security)
    list(TRANSFORM sip_media_srcs PREPEND ${CMAKE_SOURCE_DIR}/lines/sip/)
    list(TRANSFORM sip_media_srcs APPEND .cpp)
    add_executable(fuzz_sip_media ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_sip_media.cpp ${sip_media_srcs})
    target_include_directories(fuzz_sip_media PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(fuzz_sip_media PRIVATE ${fuzz_flags})
    target_link_options(fuzz_sip_media PRIVATE ${fuzz_flags})
    target_link_libraries(fuzz_sip_media PRIVATE hv_base PkgConfig::SOFIA_SIP)
    hvtel_warnings(fuzz_sip_media)
    set(sip_scratch ${CMAKE_CURRENT_BINARY_DIR}/fuzz_sip_media_corpus)
    add_test(NAME fuzz_sip_media_scratch COMMAND ${CMAKE_COMMAND} -E make_directory ${sip_scratch})
    add_test(NAME fuzz_sip_media_smoke
             COMMAND fuzz_sip_media -runs=200000 -max_len=2048 ${sip_scratch} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus_sip_media)
    set_tests_properties(fuzz_sip_media_scratch PROPERTIES LABELS fuzz FIXTURES_SETUP fuzz_sip_media_dir)
    set_tests_properties(fuzz_sip_media_smoke PROPERTIES LABELS fuzz FIXTURES_REQUIRED fuzz_sip_media_dir)

    # The HTTP response parser and the chunk decoder: bytes a peer sends.
    foreach(target fuzz_http_response fuzz_http_chunks)
      add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${target}.cpp ${CMAKE_SOURCE_DIR}/host/http_parse.cpp)
      target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
      target_compile_options(${target} PRIVATE ${fuzz_flags})
      target_link_options(${target} PRIVATE ${fuzz_flags})
      hvtel_warnings(${target})
      string(REPLACE "fuzz_" "corpus_" corpus_name ${target})
      set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${corpus_name})
      set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${target}_corpus)
      add_test(NAME ${target}_scratch COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch})
      add_test(NAME ${target}_smoke
               COMMAND ${target} -runs=50000 -max_len=4096 -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/http.dict
                       ${scratch} ${corpus})
      set_tests_properties(${target}_scratch PROPERTIES LABELS fuzz FIXTURES_SETUP ${target}_dir)
      set_tests_properties(${target}_smoke PROPERTIES LABELS fuzz FIXTURES_REQUIRED ${target}_dir)
    endforeach()
  endif()
endif()
