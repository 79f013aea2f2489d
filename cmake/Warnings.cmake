# Every target links this instead of setting flags per directory, so the warning policy lives in one place.
add_library(harborline_warnings INTERFACE)
target_compile_options(harborline_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor -Woverloaded-virtual
    $<$<BOOL:${HARBORLINE_WERROR}>:-Werror>)
