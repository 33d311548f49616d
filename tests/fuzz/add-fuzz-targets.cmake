# Included at the end of project(tvx) by the fuzz preset
# (CMAKE_PROJECT_tvx_INCLUDE), so that the fuzz targets are built only
# there. The folder is added before the program's own: its links to the
# program's libraries are resolved when the build is generated, and it sets
# its own language level and warnings.
enable_testing()
add_subdirectory(${CMAKE_CURRENT_LIST_DIR} ${CMAKE_BINARY_DIR}/tests/fuzz)
