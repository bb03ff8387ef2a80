// Loaded once for the whole session: KWin 5's scripting has no property for a
// window's maximised state, only a signal when it changes. Each change is
// printed to KWin's log, where kde-session.mjs reads the latest per window.
workspace.clientMaximizeSet.connect(function (window, horizontally, vertically) {
  print('KDESESSION-MAXIMIZE ' + JSON.stringify({ id: String(window.internalId), horizontally: horizontally, vertically: vertically }));
});
