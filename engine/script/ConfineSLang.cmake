# Makes the copy of the S-Lang library that the engine links (run with
# cmake -P): ARCHIVE, the library as installed; OUTPUT, the copy; WORK, a
# folder for its members; OBJCOPY and AR, the tools.
#
# In the copy, the interpreter's reads of the environment go to the
# adapter's VekSLangGetenv (scripts see no environment, through any function
# or the preprocessor), its allocations to the counting allocator of
# SLangBounds, and its formatting to a check of its field sizes. Every call
# that sets or clears an error, made anywhere in the library but in the one
# member that defines SLang_set_error, goes to VekSLangSetError: so a run
# stopped for its time or memory keeps its error through every try, catch,
# finally, error block and clearing.
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${error}")
  endif()
endfunction()

set(part ${OUTPUT}.part)
run(${OBJCOPY} --redefine-sym getenv=VekSLangGetenv
    --redefine-sym malloc=VekSLangMalloc --redefine-sym calloc=VekSLangCalloc
    --redefine-sym realloc=VekSLangRealloc --redefine-sym free=VekSLangFree
    --redefine-sym sprintf=VekSLangSprintf --redefine-sym vsnprintf=VekSLangVsnprintf
    ${ARCHIVE} ${part})
run(${AR} x ${part} slerr.o)
run(${OBJCOPY} --redefine-sym SLang_set_error=VekSLangSetError ${part})
# The member that defines SLang_set_error keeps it.
run(${AR} rs ${part} slerr.o)
file(RENAME ${part} ${OUTPUT})
