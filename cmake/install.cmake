# What `cmake --install` puts in place.

install(TARGETS rikkan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES sample/RIKKAN.DEF sample/ADDRESS.DAT DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES completion/rikkan.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME rikkan)
install(FILES completion/_rikkan DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

install(FILES docs/rikkan.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES docs/rikkan.ja.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1 RENAME rikkan.1)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
