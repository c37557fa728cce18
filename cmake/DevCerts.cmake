find_program(OPENSSL_CLI openssl REQUIRED)
execute_process(
    COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/gen-dev-keys.sh" "${QUARROW_DEV_DIR}"
    RESULT_VARIABLE _devkeys_rc)
if(NOT _devkeys_rc EQUAL 0)
    message(FATAL_ERROR "Could not generate the development certificates in ${QUARROW_DEV_DIR}")
endif()
file(READ "${QUARROW_DEV_DIR}/update-key.pub.b64" QUARROW_DEV_UPDATE_KEY)
string(STRIP "${QUARROW_DEV_UPDATE_KEY}" QUARROW_DEV_UPDATE_KEY)
