# One interface target carries the language standard, warnings and Qt hygiene
# defines; every target of the project links it.
add_library(velvane_options INTERFACE)
target_compile_features(velvane_options INTERFACE cxx_std_20)
# Designated initializers (patch structs, option structs) name only the fields they set.
target_compile_options(velvane_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers
  -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual)
if(VELVANE_WERROR)
  target_compile_options(velvane_options INTERFACE -Werror)
endif()
target_compile_definitions(velvane_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER
  QT_NO_FOREACH
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_STRICT_ITERATORS
  QT_DISABLE_DEPRECATED_BEFORE=0x060400)
if(VELVANE_SANITIZE)
  target_compile_options(velvane_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velvane_options INTERFACE -fsanitize=address,undefined)
endif()

# Adds every test source of a folder as its own QtTest executable registered with CTest.
function(velvane_add_qtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE velvane_options Qt6::Test ${ARG_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}"
    TIMEOUT 600)
endfunction()

# Sources of a folder tree: every .cpp, and every header that has a .cpp beside it. A header without
# its .cpp is left out, so AUTOMOC never compiles a meta-object for a class that is only declared;
# a header-only QObject class therefore needs a (possibly trivial) .cpp of the same name.
function(velvane_glob_sources out dir)
  cmake_parse_arguments(ARG "RECURSE" "" "" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE _cpp CONFIGURE_DEPENDS ${dir}/*.cpp)
    file(GLOB_RECURSE _h CONFIGURE_DEPENDS ${dir}/*.h)
  else()
    file(GLOB _cpp CONFIGURE_DEPENDS ${dir}/*.cpp)
    file(GLOB _h CONFIGURE_DEPENDS ${dir}/*.h)
  endif()
  set(_result ${_cpp})
  foreach(_header IN LISTS _h)
    string(REGEX REPLACE "\\.h$" ".cpp" _sibling ${_header})
    if(EXISTS ${_sibling})
      list(APPEND _result ${_header})
    endif()
  endforeach()
  set(${out} ${_result} PARENT_SCOPE)
endfunction()

# Gives `target` an include root of its own in the build tree that holds only `dir`, as "<name>/…"
# (or, with FILES, only those files of `dir`). A target reaches another's headers only by linking
# it, so an include against the direction of the link lines does not compile.
function(velvane_include_root target name dir)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  set(_root ${PROJECT_BINARY_DIR}/include/${target})
  if(ARG_FILES)
    file(MAKE_DIRECTORY ${_root}/${name})
    foreach(_file IN LISTS ARG_FILES)
      if(NOT EXISTS ${_root}/${name}/${_file})
        file(CREATE_LINK ${dir}/${_file} ${_root}/${name}/${_file} SYMBOLIC)
      endif()
    endforeach()
  else()
    file(MAKE_DIRECTORY ${_root})
    if(NOT EXISTS ${_root}/${name})
      file(CREATE_LINK ${dir} ${_root}/${name} SYMBOLIC)
    endif()
  endif()
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${_root})
  else()
    target_include_directories(${target} PUBLIC ${_root})
  endif()
endfunction()
