# The suite's temporary folder (TMPDIR of every test).
#   cmake -DSTEP=prepare -DDIR=folder -P temp_folder.cmake   makes it, empty
#   cmake -DSTEP=check -DDIR=folder -P temp_folder.cmake     fails, naming what is in it, unless it is empty
if(STEP STREQUAL "prepare")
  file(REMOVE_RECURSE "${DIR}")
  file(MAKE_DIRECTORY "${DIR}")
elseif(STEP STREQUAL "check")
  file(GLOB left RELATIVE "${DIR}" "${DIR}/*" "${DIR}/.*")
  if(left)
    list(SORT left)
    string(REPLACE ";" "\n  " left "${left}")
    message(FATAL_ERROR "The tests left this in the temporary folder ${DIR}:\n  ${left}")
  endif()
else()
  message(FATAL_ERROR "STEP must be prepare or check")
endif()
