# Fails unless Clang's thread-safety analysis refuses two locks taken in the
# order their declarations forbid: SOURCE builds under it as it is, and does
# not once a block of the statements WRONG, which take them the other way,
# opens the body of the function whose definition begins with FUNCTION;
# every error then is the order's. CXX is clang++, FLAGS the analysis's, INCLUDES and DEFINES those
# of the target SOURCE is built in; the altered copy goes into WORK.
cmake_minimum_required(VERSION 3.21)
set(_arguments -std=c++17 -fsyntax-only -Werror ${FLAGS})
get_filename_component(_folder "${SOURCE}" DIRECTORY)
foreach(_include IN LISTS _folder INCLUDES)
  list(APPEND _arguments "-I${_include}")
endforeach()
foreach(_definition IN LISTS DEFINES)
  list(APPEND _arguments "-D${_definition}")
endforeach()

execute_process(COMMAND "${CXX}" ${_arguments} "${SOURCE}" RESULT_VARIABLE _result
  OUTPUT_VARIABLE _said ERROR_VARIABLE _said)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not build under the analysis as it stands:\n${_said}")
endif()

file(READ "${SOURCE}" _text)
string(FIND "${_text}" "\n${FUNCTION}" _at)
string(FIND "${_text}" "\n${FUNCTION}" _last REVERSE)
if(_at EQUAL -1 OR NOT _at EQUAL _last)
  message(FATAL_ERROR "${SOURCE} does not define one function beginning '${FUNCTION}'")
endif()
string(SUBSTRING "${_text}" ${_at} -1 _rest)
string(FIND "${_rest}" "\n{\n" _open)
if(_open EQUAL -1)
  message(FATAL_ERROR "no body after '${FUNCTION}' in ${SOURCE}")
endif()
math(EXPR _body "${_at} + ${_open} + 3")
string(SUBSTRING "${_text}" 0 ${_body} _head)
string(SUBSTRING "${_text}" ${_body} -1 _tail)
get_filename_component(_name "${SOURCE}" NAME)
set(_wrong "${WORK}/${_name}")
list(JOIN WRONG "; " _block)
set(_block "{ ${_block}; }")
file(WRITE "${_wrong}" "${_head}    ${_block}\n${_tail}")

execute_process(COMMAND "${CXX}" ${_arguments} "${_wrong}" RESULT_VARIABLE _result
  OUTPUT_VARIABLE _said ERROR_VARIABLE _said)
string(REGEX MATCHALL "error: [^\n]*" _errors "${_said}")
string(REGEX MATCHALL "error: mutex '[^']+' must be acquired before '[^']+'" _order "${_said}")
list(LENGTH _errors _error_count)
list(LENGTH _order _order_count)
if(_result EQUAL 0 OR _order_count EQUAL 0 OR NOT _order_count EQUAL _error_count)
  message(FATAL_ERROR "the analysis did not refuse the locks taken the other way in ${_wrong} "
    "(exit status ${_result}):\n${_said}")
endif()
message(STATUS "the analysis refuses '${_block}' in ${FUNCTION}: ${_order}")
