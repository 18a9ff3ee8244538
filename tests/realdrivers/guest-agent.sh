#!/rig/busybox sh
# shellcheck shell=dash
# Runs the host's commands: each is a file cmd/ID.sh in the exchange folder
# (/x); it runs in the background with its output in out/ID.out and
# out/ID.err, and its exit code lands in out/ID.rc when it has ended.
export PATH=/rig/bin:/usr/sbin:/usr/bin HOME=/root LANG=C.UTF-8
mkdir -p /x/out
touch /x/ready
cd /x/cmd || exit 1
while :; do
    for f in *.sh; do
        [ -e "$f" ] || continue
        id=${f%.sh}
        mv "$f" "$id.run" || continue
        (
            sh "$id.run" >"../out/$id.out" 2>"../out/$id.err" </dev/null
            echo $? >"../out/$id.rc.new"
            mv "../out/$id.rc.new" "../out/$id.rc"
        ) &
    done
    sleep 0.05
done
