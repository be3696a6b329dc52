target_link_libraries(${area}_tests PRIVATE ravkacap_handshake_settings)
