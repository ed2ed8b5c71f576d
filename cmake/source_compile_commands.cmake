# cmake -DFILE=compile_commands.json -DFROM=dir/ -DTO=dir/ -P this: every
# path under FROM in FILE is taken under TO instead; FILE is left alone when
# nothing changes, so the rewrite is as quick as a look.
if(NOT EXISTS ${FILE})
  return()
endif()
file(READ ${FILE} commands)
string(REPLACE "${FROM}" "${TO}" rewritten "${commands}")
if(NOT rewritten STREQUAL commands)
  file(WRITE ${FILE} "${rewritten}")
endif()
