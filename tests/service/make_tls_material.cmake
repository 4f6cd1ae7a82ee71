# Makes the TLS test material with the build machine's openssl command, so
# that the tests need no openssl of their own (a Windows build runs them under
# wine, where there is none): a test CA with a server certificate
# (127.0.0.1/localhost), a server certificate for another host name and a
# client certificate; a spare CA that signs nothing; a rogue CA that signs a
# second server certificate and a second client certificate.
#
#   cmake -DOPENSSL=<openssl> -DDIR=<folder> -P make_tls_material.cmake
#
# Every run makes new keys in an emptied DIR; the certificates are valid for
# two days, enough for any run of the suite.

if(NOT OPENSSL)
  message(FATAL_ERROR "no openssl command: install openssl and configure again")
endif()
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")

function(run_openssl)
  execute_process(COMMAND "${OPENSSL}" ${ARGN} WORKING_DIRECTORY "${DIR}"
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "openssl ${command}: ${result}\n${errors}")
  endif()
endfunction()

function(make_ca name)
  run_openssl(req -x509 -newkey rsa:2048 -nodes -keyout ${name}.key -out ${name}.pem -days 2 -subj /CN=${name}
              -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
  run_openssl(x509 -in ${name}.pem -outform DER -out ${name}.der)
endfunction()

function(make_leaf name ca extensions serial)
  file(WRITE "${DIR}/${name}.ext" "${extensions}")
  run_openssl(req -newkey rsa:2048 -nodes -keyout ${name}.p8 -out ${name}.csr -subj /CN=${name})
  # The client reads keys in the traditional RSA form.
  run_openssl(rsa -in ${name}.p8 -traditional -out ${name}.key)
  run_openssl(x509 -req -in ${name}.csr -CA ${ca}.pem -CAkey ${ca}.key -set_serial ${serial} -days 2
              -extfile ${name}.ext -out ${name}.pem)
endfunction()

set(server_ext "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
set(client_ext "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n")
set(other_host_ext "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:other.example.test\n")

make_ca(testca)
make_ca(spareca)
make_ca(rogueca)
make_leaf(server testca "${server_ext}" 1)
make_leaf(client testca "${client_ext}" 2)
make_leaf(rogue rogueca "${server_ext}" 3)
make_leaf(rogueclient rogueca "${client_ext}" 4)
make_leaf(otherhost testca "${other_host_ext}" 5)
# The tests read the folder only once this mark is there.
file(WRITE "${DIR}/complete" "")
