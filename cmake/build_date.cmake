# Run at every build: writes the build's date (the commit's time, or SOURCE_DATE_EPOCH) into
# OUTPUT, touching it only when the value changes, so nothing rebuilds for nothing.
# Arguments: SOURCE_DIR, TEMPLATE, OUTPUT, REQUIRED (a release build must know its date).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KALMERA_BUILD_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  execute_process(COMMAND git log -1 --format=%ct WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE KALMERA_BUILD_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT KALMERA_BUILD_EPOCH MATCHES "^[0-9]+$")
  if(REQUIRED)
    # Without it the launcher could never tell a customer that the PC's clock is wrong.
    message(FATAL_ERROR "The build's date is unknown: set SOURCE_DATE_EPOCH or build from a git checkout")
  endif()
  set(KALMERA_BUILD_EPOCH 0) # unknown: no clock is judged
endif()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
