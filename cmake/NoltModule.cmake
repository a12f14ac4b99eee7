# nolt_library(NAME [DEPS lib...])
#   One static library from the *.cpp files of the calling folder (not its subfolders),
#   then the tests/ and bench/ subfolders of that folder when they exist.
function(nolt_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  nolt_tests(${name} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  nolt_benches(${name} ${CMAKE_CURRENT_SOURCE_DIR}/bench)
endfunction()

# Every tests/*_test.cpp is one GoogleTest program linked against the module.
# Its first lines may carry:
#   // label: db            (unit by default; unit, db, redis, e2e, gui)
#   // fixtures: mariadb    (CTest fixtures it needs, separated by blanks)
#   // link: other_lib ...  (further libraries)
# Helper sources for several tests go in tests/support/*.cpp.
function(nolt_tests module dir)
  if(NOT EXISTS ${dir})
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  string(REPLACE "/" "_" prefix ${module})
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${prefix}_${base})
    add_executable(${exe} ${src} ${support})
    file(STRINGS ${src} head LIMIT_COUNT 5)
    set(label unit)
    set(fixtures "")
    set(links "")
    foreach(line ${head})
      if(line MATCHES "^// label: *([a-z0-9]+)")
        set(label ${CMAKE_MATCH_1})
      elseif(line MATCHES "^// fixtures: *(.*)$")
        string(REPLACE " " ";" fixtures "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^// link: *(.*)$")
        string(REPLACE " " ";" links "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    target_link_libraries(${exe} PRIVATE ${module} ${links} GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${exe} PRIVATE
      NOLT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NOLT_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${exe}
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} ENVIRONMENT "NOLT_BINARY_DIR=${CMAKE_BINARY_DIR}")
    # The discovery flattens list values of PROPERTIES, so a test needing two fixtures would
    # lose the second: the fixtures are set on the discovered tests by a script of their own.
    if(fixtures)
      set(script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_fixtures.cmake)
      file(WRITE ${script}
        "foreach(t IN LISTS ${exe}_TESTS)\n"
        "  set_tests_properties(\"\${t}\" PROPERTIES FIXTURES_REQUIRED \"${fixtures}\")\n"
        "endforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    endif()
  endforeach()
endfunction()

# Every bench/*.cpp is one Google Benchmark program; ctest runs it briefly under label bench.
function(nolt_benches module dir)
  if(NOT EXISTS ${dir})
    return()
  endif()
  file(GLOB benches CONFIGURE_DEPENDS ${dir}/*.cpp)
  string(REPLACE "/" "_" prefix ${module})
  foreach(src ${benches})
    get_filename_component(base ${src} NAME_WE)
    set(exe ${prefix}_bench_${base})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${module} benchmark::benchmark Threads::Threads)
    target_compile_definitions(${exe} PRIVATE
      NOLT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" NOLT_BINARY_DIR="${CMAKE_BINARY_DIR}")
    add_test(NAME ${exe} COMMAND ${exe} --benchmark_min_time=0.01)
    set_tests_properties(${exe} PROPERTIES LABELS bench)
  endforeach()
endfunction()

# nolt_program(NAME [DEPS lib...]): main.cpp of the calling folder is the program; the other
# *.cpp files form the library NAME_lib, which the folder's tests link. Installed to bin/.
function(nolt_program name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name}_lib STATIC ${srcs})
    target_link_libraries(${name}_lib PUBLIC ${ARG_DEPS} Threads::Threads)
  else()
    add_library(${name}_lib INTERFACE)
    target_link_libraries(${name}_lib INTERFACE ${ARG_DEPS} Threads::Threads)
  endif()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_lib)
  install(TARGETS ${name} RUNTIME DESTINATION ${NOLT_BIN_DIR})
  nolt_tests(${name}_lib ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  nolt_benches(${name}_lib ${CMAKE_CURRENT_SOURCE_DIR}/bench)
endfunction()
