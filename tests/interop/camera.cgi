#!/bin/sh
# The camera's CGI interface as far as the interoperability test asks it: every request is written
# to $CAMERA_FOLDER/camera.log as one line, "METHOD URI BODY", and answered with a file of
# $CAMERA_FOLDER/answers, as nginx answers it.
body=$(head -c "${CONTENT_LENGTH:-0}")
printf '%s %s %s\n' "$REQUEST_METHOD" "$REQUEST_URI" "$body" >>"$CAMERA_FOLDER/camera.log"
case "$REQUEST_URI" in
*/getparam.cgi\?*) answer=idleaction ;;
*/camctrl.cgi\?getratio*) answer=ratio ;;
*) answer=ok ;;
esac
printf 'Content-Type: text/plain\r\n\r\n'
cat "$CAMERA_FOLDER/answers/$answer"
