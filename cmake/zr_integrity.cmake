# Post-link step that appends the executable's own SHA-256 trailer, checked at start-up.
# zr_add_integrity_trailer(<target>)
function(zr_add_integrity_trailer target)
  # Filled in with the start-up integrity check.
endfunction()
