// Prints the windows KWin manages, one JSON array on one line of KWin's log,
// after the marker `KDESESSION <TOKEN> ` (kde-session.mjs defines TOKEN
// before this script and reads the line back).
function rect(r) {
  return r ? { x: r.x, y: r.y, width: r.width, height: r.height } : null;
}
var active = workspace.activeClient;
var windows = workspace.clientList();
var out = [];
for (var i = 0; i < windows.length; i++) {
  var w = windows[i];
  var frame = rect(w.frameGeometry);
  out.push({
    id: String(w.internalId),
    caption: w.caption,
    resourceClass: w.resourceClass,
    resourceName: w.resourceName,
    desktopFileName: w.desktopFileName,
    pid: w.pid,
    x: frame.x,
    y: frame.y,
    width: frame.width,
    height: frame.height,
    frame: frame,
    // A Wayland window's buffer is its surface, inside any frame KWin draws;
    // an X11 window's buffer is KWin's frame window (kde-session.mjs asks
    // Xwayland for the client window's own geometry).
    buffer: rect(w.bufferGeometry),
    x11: w.windowId !== undefined,
    windowId: w.windowId !== undefined ? Number(w.windowId) : null,
    noBorder: w.noBorder,
    clientSideDecorated: w.clientSideDecorated,
    minimized: w.minimized,
    keepAbove: w.keepAbove,
    active: w === active,
    stackingOrder: w.stackingOrder,
    layer: w.layer,
    normalWindow: w.normalWindow,
    notification: w.notification,
    skipTaskbar: w.skipTaskbar,
    hidden: w.hidden,
    unresponsive: w.unresponsive,
  });
}
print('KDESESSION ' + TOKEN + ' ' + JSON.stringify(out));
