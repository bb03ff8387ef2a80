// The home view's look as it was first built, as style blocks laid over
// today's style sheet, one per part that today draws otherwise: the grain as a
// live SVG turbulence filter at half opacity, the cover's glow as a live 64 px
// blur, the playing bars as spans animating their height, and the player bar
// without its repaint box. The look test compares today's drawing with all of
// them; the paint benchmark measures them one by one.
export const ORIGINAL_PARTS = {
  grain: `
.theme-dark .grain-overlay::after {
  opacity: 0.5;
  background-image: url("data:image/svg+xml,%3Csvg viewBox='0 0 256 256' xmlns='http://www.w3.org/2000/svg'%3E%3Cfilter id='noise'%3E%3CfeTurbulence type='fractalNoise' baseFrequency='0.9' numOctaves='4' stitchTiles='stitch'/%3E%3C/filter%3E%3Crect width='100%25' height='100%25' filter='url(%23noise)' opacity='0.03'/%3E%3C/svg%3E");
}`,
  glow: `
.np-art-glow {
  inset: -16px;
  border-radius: 24px;
  filter: blur(64px);
  opacity: 0.2;
  background: radial-gradient(circle, var(--saffron) 0%, transparent 70%);
}`,
  bars: `
@keyframes wave { 0%, 100% { height: 4px; } 50% { height: 16px; } }
.playing-bars::before { content: none; }
.playing-bars > span {
  visibility: visible;
  background: var(--saffron);
  border-radius: 1px;
  animation: wave 1.2s ease-in-out infinite;
}
.playing-bars > span:nth-child(2) { animation-delay: 0.15s; }
.playing-bars > span:nth-child(3) { animation-delay: 0.3s; }
.playing-bars > span:nth-child(4) { animation-delay: 0.45s; }`,
  repaintBox: `
.player-bar::after { content: none; }`,
};

export const ORIGINAL_LOOK = Object.values(ORIGINAL_PARTS).join('\n');
