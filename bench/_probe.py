import measure, pathlib, os, json, time, urllib.request, shutil
measure.MOCK=pathlib.Path('/work/main/build/test/mock')
wt, mock = measure.wt, measure.mock
wt.install_launcher(); wt.install_rustdesk_double()
mock.script({"/api/public/remote-assistance/authorize": {"status": 200, "body": json.dumps({"ok": True, "session_token": "bench", "rustdesk": {"host": "h", "key": "k"}})},
             "/api/public/remote-assistance/report": {"status": 204, "body": ""}})
os.environ["WINEDEBUG"]=os.environ.get("PROBE_DEBUG","")
l = measure.Launcher(False, {"KALMERA_DOUBLE_RUSTDESK_STDOUT": "123456789\r\n", "KALMERA_DOUBLE_RUSTDESK_INNER_DELAY_MS": "0", "KALMERA_TEST_UNELEVATED":"1"})
try:
    time.sleep(2)
    for i in range(2):
        r = measure.connect_request(l.page, "123456"); s=time.monotonic()
        urllib.request.urlopen(r, timeout=60).read(); print("connect", time.monotonic()-s)
finally:
    out = l.dir
    for f in pathlib.Path(out).glob("*"): print(f)
    if (pathlib.Path(out)/"wine-output.txt").exists(): shutil.copy(pathlib.Path(out)/"wine-output.txt", "/tmp/probe-trace.txt")
    l.stop()
