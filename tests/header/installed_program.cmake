# Installs the build into a scratch prefix, then builds and runs a C99 program
# against the installed header and static library only.
set(prefix ${BINARY}/installed-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()
foreach(f include/vexa.h lib/libvexa.a bin/kemtrova)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "install did not place ${f}")
  endif()
endforeach()
set(extra)
if(SANITIZE)
  set(extra -fsanitize=address,undefined)
endif()
execute_process(COMMAND gcc -std=c99 -Wall -Wextra -pedantic -Werror -I${prefix}/include
                        ${PROGRAM} ${prefix}/lib/libvexa.a -lstdc++ -lm ${extra} -o ${prefix}/program
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the C program did not build against the installed library")
endif()
execute_process(COMMAND ${prefix}/program WORKING_DIRECTORY ${prefix} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the C program failed")
endif()
