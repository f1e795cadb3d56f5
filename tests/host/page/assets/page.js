// Stand-in page: used only while the interface build is missing. It shows that the bridge,
// a command and an event work.
const root = document.getElementById("root");
const line = (text, cls) => {
  const p = document.createElement("p");
  p.textContent = text;
  if (cls) p.className = cls;
  root.appendChild(p);
  return p;
};

const title = document.createElement("h1");
title.textContent = "DustPail";
root.appendChild(title);
line("The interface isn't built yet; this page stands in for it.", "note");

const dp = window.__DUSTPAIL_INTERNALS__;
if (typeof dp !== "object") {
  line("DustPail must run as the desktop app.", "error");
} else {
  const info = line("Asking the app…");
  dp.invoke("app_info").then(
    (v) => (info.textContent = `Version ${v.version} · data in ${v.data}`),
    (e) => (info.textContent = String(e))
  );
  const room = line("Room: today");
  dp.listen("app://room", (name) => (room.textContent = `Room: ${name}`));
}
