# Installs into the folder TO every file of the folder FROM that TO does not
# have yet. A file that is already there belongs to the user (a setting they
# edited, a project they changed) and is never overwritten. Files in a folder
# named keys are made readable by their owner only.
#
#   cmake -DFROM=<source folder> -DTO=<program folder part> -P install_missing.cmake
if(NOT FROM OR NOT TO)
  message(FATAL_ERROR "usage: cmake -DFROM=<folder> -DTO=<folder> -P install_missing.cmake")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${FROM}" "${FROM}/*")
foreach(file IN LISTS files)
  if(EXISTS "${TO}/${file}" OR IS_SYMLINK "${TO}/${file}")
    continue()
  endif()
  get_filename_component(folder "${TO}/${file}" DIRECTORY)
  if(file MATCHES "(^|/)keys/")
    file(COPY "${FROM}/${file}" DESTINATION "${folder}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  else()
    file(COPY "${FROM}/${file}" DESTINATION "${folder}")
  endif()
  message(STATUS "Installed ${TO}/${file}")
endforeach()
