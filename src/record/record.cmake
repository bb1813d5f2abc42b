# The import record's libraries: SQLite for the record itself, libcrypto for SHA-256 (its
# EVP digests use the processor's SHA instructions, several times faster than a portable one,
# which matters since every copy is hashed as it is written).
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
target_link_libraries(veskari_core PUBLIC PkgConfig::SQLITE3 PkgConfig::LIBCRYPTO)
