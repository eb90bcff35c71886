# Makes the copy of the S-Lang library that the engine links (run with
# cmake -P): ARCHIVE, the library as installed; OUTPUT, the copy; WORK, a
# folder for its members; OBJCOPY, AR and NM, the tools.
#
# In the copy, the interpreter's reads of the environment go to the
# adapter's VekSLangGetenv (scripts see no environment, through any function
# or the preprocessor), its allocations to the counting allocator of
# SLangBounds, its formatting to a check of its field sizes, and its exit
# cleanup (which frees every value scripts kept) to the script stack of
# ScriptStack. Every call that sets, clears or reports an error, made
# anywhere in the library but in the one member that defines those
# functions (slerr.o), goes to VekSLangSetError or VekSLangVerror: so a run
# stopped for its time or memory keeps its error through every try, catch,
# finally, error block, clearing and report. Every free of one value, call
# of a script's function (a destroy method, a callback), class registration
# and destroy function set, made anywhere but in the members that define
# those functions (slang.o, slclass.o), goes to DroppedValues: so a nested
# value is freed a level at a time, never by one recursion as deep as it is.
#
# The copy is then checked, and a copy that fails stops the build with a
# line for each fault (and is not made): a member that still calls a name
# turned away, or one that would pass the redirects (a fortified,
# duplicating or other form of the same calls), and a redirect that no
# member calls. So a newer library that calls what the redirects miss, or
# no longer calls what they turn, never undoes the bounds without a word.
cmake_policy(VERSION 3.25)

# Each redirect: the name, what calls of it become, and the member that
# defines the name and keeps it (its calls made anywhere else are turned),
# or "-" when every member's calls are turned.
set(k_Redirects
  getenv VekSLangGetenv -
  malloc VekSLangMalloc -
  calloc VekSLangCalloc -
  realloc VekSLangRealloc -
  free VekSLangFree -
  sprintf VekSLangSprintf -
  vsnprintf VekSLangVsnprintf -
  atexit VekSLangAtexit -
  SLang_set_error VekSLangSetError slerr.o
  SLang_verror VekSLangVerror slerr.o
  _pSLang_verror VekSLangInternalVerror slerr.o
  SLang_free_object VekSLangFreeObject slang.o
  SLexecute_function VekSLangExecuteFunction slang.o
  SLclass_register_class VekSLangRegisterClass slclass.o
  SLclass_set_destroy_function VekSLangSetDestroyFunction slclass.o)

# Calls that would do what a redirect catches, past it.
set(k_Passing
  # the environment
  secure_getenv __libc_secure_getenv
  # blocks the counting allocator never saw (and would free as its own)
  strdup strndup __strdup __strndup reallocarray aligned_alloc posix_memalign memalign valloc pvalloc
  asprintf vasprintf __asprintf_chk __vasprintf_chk
  # formatting with no check of its fields
  snprintf vsprintf __sprintf_chk __vsprintf_chk __snprintf_chk __vsnprintf_chk
  # error reports with no stop check
  SLang_verror_va
  # exit cleanups made on the exiting thread's stack
  on_exit __cxa_atexit)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${error}")
  endif()
endfunction()

set(all_redefines)
set(kept_redefines)
set(keepers)
# Pairs: the keeper, and its name's redirect.
set(kept_by)
set(redirected)
set(turned)
list(LENGTH k_Redirects count)
math(EXPR last "${count} - 1")
foreach(i RANGE 0 ${last} 3)
  math(EXPR to "${i} + 1")
  math(EXPR column "${i} + 2")
  list(GET k_Redirects ${i} name)
  list(GET k_Redirects ${to} target)
  list(GET k_Redirects ${column} kept)
  if(kept STREQUAL "-")
    list(APPEND all_redefines --redefine-sym ${name}=${target})
  else()
    list(APPEND kept_redefines --redefine-sym ${name}=${target})
    list(APPEND keepers ${kept})
    list(APPEND kept_by ${kept} ${name}=${target})
  endif()
  list(APPEND turned ${name})
  list(APPEND redirected ${target})
endforeach()

list(REMOVE_DUPLICATES keepers)
set(part ${OUTPUT}.part)
run(${OBJCOPY} ${all_redefines} ${ARCHIVE} ${part})
# Each keeper keeps the names it defines, and has its calls of the other
# keepers' names turned.
list(LENGTH kept_by count)
math(EXPR last "${count} - 1")
foreach(keeper IN LISTS keepers)
  run(${AR} x ${part} ${keeper})
  set(others)
  foreach(i RANGE 0 ${last} 2)
    math(EXPR to "${i} + 1")
    list(GET kept_by ${i} owner)
    list(GET kept_by ${to} redefine)
    if(NOT owner STREQUAL keeper)
      list(APPEND others --redefine-sym ${redefine})
    endif()
  endforeach()
  run(${OBJCOPY} ${others} ${keeper})
endforeach()
run(${OBJCOPY} ${kept_redefines} ${part})
run(${AR} rs ${part} ${keepers})

# What each member of the copy calls.
execute_process(COMMAND ${NM} -P -A -u ${part} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result
                OUTPUT_VARIABLE listing ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} ${part}: ${error}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(called)
set(faults)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "\\[([^]]+)\\]: ([^ ]+) U")
    continue()
  endif()
  set(member ${CMAKE_MATCH_1})
  set(name ${CMAKE_MATCH_2})
  list(APPEND called ${name})
  if(name IN_LIST turned)
    list(APPEND faults "${member} still calls ${name}, which the copy turns away")
  elseif(name IN_LIST k_Passing)
    list(APPEND faults "${member} calls ${name}, which passes the copy's redirects")
  endif()
endforeach()
foreach(target IN LISTS redirected)
  if(NOT target IN_LIST called)
    list(APPEND faults "no member calls ${target}: the name it stands for is called no more, or by another name")
  endif()
endforeach()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "The S-Lang library's copy (${ARCHIVE}) would not keep scripts bounded:\n  ${text}")
endif()
file(RENAME ${part} ${OUTPUT})
