# ombrel_part_missing(<what> <packages>): a part of the tree whose packages
# are not installed is left out of the build, said once, so that a machine
# with only what scripts/demo.sh installs still builds the program; with
# OMBREL_REQUIRE_ALL_PARTS (scripts/test.sh) it is an error instead.
option(OMBREL_REQUIRE_ALL_PARTS "Fail to configure when a part's packages are missing" OFF)

function(ombrel_part_missing what packages)
  set(message "Not building ${what}: Debian's ${packages} missing (scripts/install-deps.sh installs every package)")
  if(OMBREL_REQUIRE_ALL_PARTS)
    message(FATAL_ERROR "${message}")
  endif()
  message(STATUS "${message}")
endfunction()
