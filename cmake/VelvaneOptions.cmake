# One interface target carries the language standard, warnings and Qt hygiene
# defines; every target of the project links it.
add_library(velvane_options INTERFACE)
target_compile_features(velvane_options INTERFACE cxx_std_20)
target_compile_options(velvane_options INTERFACE -Wall -Wextra -Wpedantic)
# Patch structs are filled with designated initializers that name only the fields they change;
# GCC 12 would warn about every field left out.
target_compile_options(velvane_options INTERFACE -Wno-missing-field-initializers)
if(VELVANE_WERROR)
  target_compile_options(velvane_options INTERFACE -Werror)
endif()
target_compile_definitions(velvane_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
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
