# Writes OUTPUT, the man page of PROGRAM (named NAME), from the usage text it prints:
# with HOW "help" it is run with "--help" and prints it on standard output; with "bare"
# it is run without arguments and prints it on standard error. SUMMARY is the page's
# one-line description, VERSION the kit's.
#   cmake -DPROGRAM=... -DNAME=... -DHOW=help|bare -DSUMMARY=... -DVERSION=... -DOUTPUT=... -P ManPage.cmake
cmake_minimum_required(VERSION 3.20)
# Nothing the usage path does needs a bus, and a sanitizer build's exit checks are the
# tests' business.
set(ENV{KOVQV_TRANSPORT} inproc)
set(ENV{ASAN_OPTIONS} detect_leaks=0)
if(HOW STREQUAL "help")
  execute_process(COMMAND ${PROGRAM} --help RESULT_VARIABLE rc OUTPUT_VARIABLE usage ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NAME} --help failed (${rc}): ${err}")
  endif()
else()
  execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE usage)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${NAME} without arguments did not stop with its usage text")
  endif()
endif()
string(STRIP "${usage}" usage)
if(usage STREQUAL "")
  message(FATAL_ERROR "${NAME} printed no usage text")
endif()

# roff: a backslash is written "\e", and a line beginning with "." or "'" would be read as
# a request.
string(REPLACE "\\" "\\e" usage "${usage}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" usage "${usage}")
string(TOUPPER "${NAME}" title)
file(WRITE ${OUTPUT}
  ".TH ${title} 1 \"\" \"libzephrin ${VERSION}\" \"User Commands\"\n"
  ".SH NAME\n"
  "${NAME} \\- ${SUMMARY}\n"
  ".SH DESCRIPTION\n"
  "The usage text that \\fB${NAME}\\fR prints:\n"
  ".PP\n"
  ".nf\n"
  "${usage}\n"
  ".fi\n")
