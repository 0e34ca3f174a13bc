# The headless tests run the real executable (exit codes, dropped privileges).
add_dependencies(${target} vostrand)
