# Shared helpers for the project's targets.

# Warnings every target of ours is built with.
function(vantrel_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic>)
endfunction()

# vantrel_test_folder(<name> LIBS <libs...> [RESOURCE_LOCK <lock>])
#
# Builds the tests of one folder. Files are sorted by their name:
#   *IntegrationTests.cpp  -> <name>IntegrationTests, label "integration" (real peers)
#   *UiTests.cpp           -> <name>UiTests, label "ui" (offscreen widgets)
#   *Tests.cpp (the rest)  -> <name>Tests, label "unit"
# Every test binary gets VANTREL_SOURCE_DIR and VANTREL_TEST_DATA (the folder's
# `data` subfolder) as compile definitions. With RESOURCE_LOCK, the folder's
# integration tests never run at the same time as other tests holding that lock
# (for example those that use a fixed port).
function(vantrel_test_folder name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "LIBS" ${ARGN})
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp)
  set(integration "")
  set(ui "")
  set(unit "")
  foreach(f IN LISTS all)
    if(f MATCHES "IntegrationTests\\.cpp$")
      list(APPEND integration ${f})
    elseif(f MATCHES "UiTests\\.cpp$")
      list(APPEND ui ${f})
    else()
      list(APPEND unit ${f})
    endif()
  endforeach()
  foreach(kind unit integration ui)
    if(NOT ${kind})
      continue()
    endif()
    if(kind STREQUAL "unit")
      set(exe ${name}Tests)
    elseif(kind STREQUAL "integration")
      set(exe ${name}IntegrationTests)
    else()
      set(exe ${name}UiTests)
    endif()
    add_executable(${exe} ${${kind}})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
    target_compile_definitions(${exe} PRIVATE
      VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VANTREL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data"
      VANTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
    vantrel_warnings(${exe})
    set(lock "")
    if(kind STREQUAL "integration" AND ARG_RESOURCE_LOCK)
      set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
    endif()
    gtest_discover_tests(${exe}
      PROPERTIES LABELS ${kind} ${lock}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# vantrel_fuzz_target(<name> <source> LIBS <libs...>)
#
# With VANTREL_FUZZ (clang) the target is a libFuzzer binary. Otherwise it is
# linked with a small driver that runs the seed corpus plus a bounded number of
# random inputs, and is registered as a unit test so every build exercises it.
function(vantrel_fuzz_target name source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  if(VANTREL_FUZZ)
    add_executable(${name} ${source})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    add_executable(${name} ${source} ${PROJECT_SOURCE_DIR}/Tests/Fuzz/FuzzDriver.cpp)
    set(corpus ${PROJECT_SOURCE_DIR}/Tests/Fuzz/corpus/${name})
    add_test(NAME fuzz.${name} COMMAND ${name} ${corpus})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS unit)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  vantrel_warnings(${name})
endfunction()

# vantrel_bench(<name> <sources...> LIBS <libs...>)
function(vantrel_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  vantrel_warnings(${name})
endfunction()
