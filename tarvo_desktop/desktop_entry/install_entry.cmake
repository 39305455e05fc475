# Runs at install time: writes the desktop entry with the installed program's
# full path, so a link opened from a browser starts the program whatever PATH
# the desktop session has. DESTDIR (packaging) is not part of that path.
set(TARVO_DESKTOP_EXECUTABLE "${CMAKE_INSTALL_PREFIX}/${TARVO_INSTALL_BINDIR}/tarvo_desktop")
# Inside the quotes of Exec these characters would need escaping twice over;
# an install prefix holding one is refused rather than half escaped.
if(TARVO_DESKTOP_EXECUTABLE MATCHES "[\"`$\\\\%]")
  message(FATAL_ERROR "The install prefix may not contain \" ` $ \\ or %: ${CMAKE_INSTALL_PREFIX}")
endif()
set(entry_dir "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TARVO_INSTALL_DATADIR}/applications")
configure_file("${TARVO_ENTRY_TEMPLATE}" "${entry_dir}/tarvo-halden.desktop" @ONLY)
message(STATUS "Installing: ${entry_dir}/tarvo-halden.desktop")
