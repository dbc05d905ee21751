# mizarel_module(NAME [DEPS mz_x ...] [LIBS ...]): a static library mz_NAME
# from NAME/*.cpp. NAME must stand on the floor plan (docs/architecture.md)
# and every mz_ dependency on its floor or lower, so the libraries form a tree.
include(${CMAKE_CURRENT_LIST_DIR}/Floors.cmake)
mizarel_read_floors(${CMAKE_SOURCE_DIR}/docs/architecture.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/architecture.md)

function(mizarel_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  if(NOT DEFINED MIZAREL_FLOOR_${name})
    message(FATAL_ERROR "module ${name} is not on the floor plan (docs/architecture.md)")
  endif()
  foreach(dep ${M_DEPS})
    string(REGEX REPLACE "^mz_" "" d ${dep})
    if(NOT DEFINED MIZAREL_FLOOR_${d})
      message(FATAL_ERROR "mz_${name}: dependency ${dep} is not a module on the floor plan")
    endif()
    if(MIZAREL_FLOOR_${d} GREATER MIZAREL_FLOOR_${name})
      message(FATAL_ERROR "mz_${name} (floor ${MIZAREL_FLOOR_${name}}) may not depend on ${dep} (floor ${MIZAREL_FLOOR_${d}})")
    endif()
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  add_library(mz_${name} STATIC ${srcs})
  target_include_directories(mz_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(mz_${name} PUBLIC ${M_DEPS} PRIVATE ${M_LIBS})
endfunction()

# mizarel_test(NAME LIBS ... [DISPLAY] [SERIAL] [TIMEOUT n]): tests/NAME/*.cpp as one
# GoogleTest executable test_NAME, each test registered with CTest.
# Without DISPLAY the tests run on SDL's offscreen driver.
include(GoogleTest)
find_package(GTest REQUIRED)
function(mizarel_test name)
  cmake_parse_arguments(T "DISPLAY;SERIAL" "TIMEOUT" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(test_${name} PRIVATE
    MIZAREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" MIZAREL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # SERIAL: the suite opens GTK windows on $DISPLAY, which must not meet the
  # end-to-end tests' input.
  set(props TIMEOUT ${T_TIMEOUT} LABELS ${name})
  if(T_DISPLAY OR T_SERIAL)
    # They share one X server, its pointer and its keyboard focus.
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(NOT T_DISPLAY)
    list(APPEND props ENVIRONMENT SDL_VIDEODRIVER=offscreen)
  endif()
  gtest_discover_tests(test_${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()
