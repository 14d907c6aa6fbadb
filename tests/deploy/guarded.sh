#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The files of the guide's operator notes beside a server's configuration of
# the program (CGI, or the FastCGI worker): the password in front of the
# program and the image directory served, for each server, and nginx's rate
# limit.  The site around them runs .php and .cgi files, lists directories
# (lighttpd, Apache) and runs server-side includes (Apache), as a site may:
# none of that may reach the image directory.
#
#   guarded.sh <lighttpd|apache|nginx> [fastcgi]
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/servers.sh"
source "$(dirname "$0")/fastcgi.sh"
server=${1:?lighttpd, apache or nginx}
fastcgi=${2:-}
need_program htpasswd htpasswd apache2-utils
need_program openssl openssl openssl
case $server:$fastcgi in
  apache:*)
    apache_load+=(auth_basic authn_core authn_file authz_user headers autoindex include)
    ;;&
  apache:fastcgi)
    apache_load+=(proxy proxy_fcgi)
    apache_conf=apache-fastcgi.conf
    need_worker spawn-fcgi
    ;;
  lighttpd:fastcgi) lighttpd_conf=lighttpd-fastcgi.conf ;;
  nginx:fastcgi) need_worker spawn-fcgi ;;
esac
need_$server
[ "$server" != nginx ] || need_fcgiwrap units
setup_stage

# The password file, made as the guide makes it: ada's with htpasswd
# (bcrypt), bob's with openssl (SHA-512 crypt).
passwords=$stage/conf/formwick-upload.htpasswd
"$htpasswd" -c -B -b "$passwords" ada "ada's secret" 2>/dev/null
printf 'bob:%s\n' "$("$openssl" passwd -6 "bob's secret")" >>"$passwords"
if [ -n "$as_root" ]; then
  chown root:www-data "$passwords"
  chmod 0640 "$passwords"
fi
ada=(-u "ada:ada's secret")

# A CGI program that says it ran, with a server-side include: the site runs
# it as control.php and control.cgi in its document root, and it is uploaded
# as run.php, run.cgi and run.shtml.
script=$stage/sent/script
printf '#!/bin/sh\nprintf '\''Content-Type: text/plain\\r\\n\\r\\nran\\r\\n'\''\n' >"$script"
printf '<!--#echo var="DOCUMENT_NAME" -->\n' >>"$script"
install -m 0755 "$script" "$stage/docroot/control.php"
install -m 0755 "$script" "$stage/docroot/control.cgi"

[ -z "$fastcgi" ] || [ "$server" = lighttpd ] || start_worker
case $server in
  lighttpd)
    if [ -n "$fastcgi" ]; then
      prepare_lighttpd /run/lighttpd/formwick-upload.socket "$stage/run/formwick-upload.socket"
    else
      prepare_lighttpd
    fi
    install_config lighttpd-password.conf /etc/lighttpd/formwick-upload.htpasswd "$passwords"
    install_config lighttpd-images.conf /var/www/images "$images"
    # As Debian's 10-cgi.conf, 10-dir-listing.conf and 15-fastcgi-php.conf
    # would, with .cgi files run as CGI programs and the upload program
    # standing in for PHP's FastCGI server.
    cat >"$stage/conf/lighttpd.d/10-site.conf" <<CONF
server.modules += ( "mod_cgi", "mod_fastcgi" )
cgi.assign = ( ".cgi" => "" )
dir-listing.activate = "enable"
fastcgi.server = ( ".php" => (( "bin-path" => "$stage/cgi-bin/upload.cgi",
  "socket" => "$stage/run/php.socket", "max-procs" => 1 )) )
CONF
    # lighttpd hands its environment to the FastCGI workers it starts.
    export ASAN_OPTIONS=$asan_options UBSAN_OPTIONS=$ubsan_options
    ;;
  apache)
    if [ -n "$fastcgi" ]; then
      prepare_apache /run/formwick-upload.socket "$socket"
    else
      prepare_apache
    fi
    install_config apache-password.conf /etc/apache2/formwick-upload.htpasswd "$passwords"
    install_config apache-images.conf /var/www/images "$images"
    # The image directory's parent as Debian's apache2.conf has /var/www/,
    # with server-side includes in .shtml files, .cgi files run as CGI
    # programs, and .php files too, set as Debian's php8.2-fpm.conf sets
    # them and read after the guide's files, as its name makes it.
    cat >"$stage/conf/apache.d/php8.2-fpm.conf" <<'CONF'
<FilesMatch ".+\.ph(?:ar|p|tml)$">
    SetHandler cgi-script
</FilesMatch>
CONF
    apache_extra="<Directory \"$image_parent\">
    Options Indexes FollowSymLinks Includes
    AllowOverride None
    Require all granted
</Directory>
<Directory \"$stage/docroot\">
    Options +ExecCGI
    Require all granted
</Directory>
AddOutputFilter INCLUDES .shtml
AddHandler cgi-script .cgi"
    ;;
  nginx)
    start_fcgiwrap units
    if [ -n "$fastcgi" ]; then
      prepare_nginx nginx-fastcgi.conf /run/formwick-upload.socket "$socket"
    else
      prepare_nginx_cgi
    fi
    install_config nginx-password.conf /etc/nginx/formwick-upload.htpasswd "$passwords"
    install_config nginx-limit-zone.conf
    install_config nginx-limit.conf
    install_config nginx-images.conf /var/www/images "$images"
    nginx_snippets+=("$installed_name")
    # .php and .cgi files run by fcgiwrap, as a site runs PHP.
    nginx_extra="        location ~ \\.(cgi|php)\$ {
            include fastcgi_params;
            fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
            fastcgi_pass unix:$fcgiwrap_socket;
        }"
    ;;
esac

# include_in_location <snippet>: the program's snippet with the include
# line that the snippet's own comment gives, in the program's location.
include_in_location() {
  local file=$stage/conf/snippets/${nginx_snippets[0]} line
  line=$(sed -n 's/^#     \(include snippets\/.*;\)$/\1/p' "$stage/conf/snippets/$1")
  if ! grep -q '^location = /cgi-bin/upload.cgi {$' "$file" || [ -z "$line" ]; then
    echo "cannot include $1 in the program's location" >&2
    exit 1
  fi
  sed -i "/^location = \/cgi-bin\/upload.cgi {\$/a\\    $line" "$file"
}
[ "$server" != nginx ] || include_in_location formwick-upload-password.conf
serve "start_$server"

# ---- The password ----------------------------------------------------------------

# post <label> <path> <file> <name as sent> [<curl arguments>...]: posts the
# file; the status goes to status, the answer to $stage/<label>.out, its
# header to $stage/<label>.head.
post() {
  local label=$1 path=$2
  upload_args "$3" "$4"
  shift 4
  status=$(curl -sS --max-time "$request_max_time" -D "$stage/$label.head" -o "$stage/$label.out" \
    -w '%{http_code}' "$@" "${args[@]}" "$url$path") || status="curl failed"
}

# get <label> <path>: as post, for a GET.
get() {
  status=$(curl -sS --max-time 10 -D "$stage/$1.head" -o "$stage/$1.out" -w '%{http_code}' \
    "$url$2") || status="curl failed"
}

# header <file> <pattern>: a line of the header matches the extended
# regular expression, in any case.
header() {
  tr -d '\r' <"$1" | grep -q -i -x -E "$2"
}

make_file "$stage/sent/photo.jpg" 1000
stored=
#   label|credentials|status|stored
rows=(
  "none||401|"
  "wrong|ada:wrong|401|"
  "stranger|eve:ada's secret|401|"
  "ada|ada:ada's secret|200|ada.jpg"
  "bob|bob:bob's secret|200|bob.jpg"
)
for row in "${rows[@]}"; do
  IFS='|' read -r label credentials expected name <<<"$row"
  post "password-$label" /cgi-bin/upload.cgi "$stage/sent/photo.jpg" "$label.jpg" \
    ${credentials:+-u "$credentials"}
  check "password, $label: status $expected (got $status)" [ "$status" = "$expected" ]
  if [ "$expected" = 401 ]; then
    check "password, $label: asks for the password" \
      header "$stage/password-$label.head" 'WWW-Authenticate: Basic realm="Upload"(, .*)?'
  else
    stored_answer "" "" "" "$name"
    check "password, $label: answer" has_text "$stage/password-$label.out" "$answer"
    stored+=$name$'\n'
  fi
  check "password, $label: stored '${stored//$'\n'/ }'" [ "$(image_names)" = "${stored%$'\n'}" ]
done
# Below the program's path, which reaches the program on lighttpd and Apache.
post password-below /cgi-bin/upload.cgi/more "$stage/sent/photo.jpg" below.jpg
check "password, below the program: refused (got $status)" eval '[ "$status" = 401 ] || [ "$status" = 404 ]'
check "password, below the program: nothing stored" [ "$(image_names)" = "${stored%$'\n'}" ]
get password-form /upload/
check "password: the form page stays open (got $status)" [ "$status" = 200 ]

# ---- The image directory -----------------------------------------------------------

cp "$stage/sent/photo.jpg" "$stage/sent/ada.jpg"
for name in run.php run.cgi run.shtml; do
  post "store-$name" /cgi-bin/upload.cgi "$script" "$name" "${ada[@]}"
  check "images: $name stored (got $status)" [ -f "$images/$name" ]
  cp "$script" "$stage/sent/$name"
done
for name in ada.jpg run.php run.cgi run.shtml; do
  get "get-$name" "/images/$name"
  check "images, $name: served (got $status)" [ "$status" = 200 ]
  check "images, $name: as it is stored" cmp -s "$stage/get-$name.out" "$stage/sent/$name"
  check "images, $name: nosniff" header "$stage/get-$name.head" "X-Content-Type-Options: nosniff"
  check "images, $name: sandbox" header "$stage/get-$name.head" "Content-Security-Policy: sandbox"
done
get listing /images/
check "images: no listing (got $status)" eval '! grep -q -F run.php "$stage/listing.out"'
# The site's handlers do run such files elsewhere.
for name in control.php control.cgi; do
  get "$name" "/$name"
  check "the site runs $name (got $status)" \
    eval '[ "$status" = 200 ] && ! cmp -s "$stage/$name.out" "$script"'
done

# ---- nginx's rate limit ------------------------------------------------------------

if [ "$server" = nginx ]; then
  stop_pid "$server_pid"
  if [ -n "$fastcgi" ]; then
    prepare_nginx nginx-fastcgi.conf /run/formwick-upload.socket "$socket"
  else
    prepare_nginx_cgi
  fi
  include_in_location formwick-upload-limit.conf
  find "$images" -mindepth 1 -delete
  serve start_nginx

  # A burst of uploads: the first burst + 1 are taken, and those beyond
  # refused before they reach the program.  (For each 10 s that the burst
  # takes, one more is taken.)
  burst=$(sed -n 's/.*burst=\([0-9]*\).*/\1/p' "$stage/conf/snippets/formwick-upload-limit.conf")
  statuses=
  taken=
  for i in $(seq 1 $((burst + 4))); do
    post "limit-$i" /cgi-bin/upload.cgi "$stage/sent/photo.jpg" "burst-$i.jpg"
    statuses+=" $status"
    [ "$status" != 200 ] || taken+=burst-$i.jpg$'\n'
  done
  pattern="^( 200){$((burst + 1))}( 200)*( 429)+( 200| 429)*\$"
  check "limit: $((burst + 1)) taken, then 429 ($statuses)" eval '[[ $statuses =~ $pattern ]]'
  check "limit: nothing stored for those refused" \
    [ "$(image_names)" = "$(printf %s "$taken" | LC_ALL=C sort)" ]
  get limit-form /upload/
  check "limit: the form page is not limited (got $status)" [ "$status" = 200 ]
fi
expect_no_temporary guarded "$marker"
