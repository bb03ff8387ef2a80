// Pictures and pages of the demo station that are not JSON: the promotion
// pictures named by the promotions document, and the station server's
// embeddable schedule page and public play-history page, drawn in the
// station's own look (dark plum background, saffron accent).

import { STATION_SHORTCODE } from './documents.mjs';

export const SCHEDULE_EMBED_PATH = `/public/${STATION_SHORTCODE}/schedule/embed`;
export const HISTORY_PAGE_PATH = `/public/${STATION_SHORTCODE}/history`;

function escapeXml(text) {
  return String(text).replace(/[<>&"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

// A stable pair of colours per picture, from the station's palette.
const PALETTES = [
  ['#C45E1A', '#3B1208'],
  ['#D4A853', '#2A1745'],
  ['#8B1A1A', '#0E0A14'],
  ['#6F8F5A', '#10241A'],
  ['#5A7FA8', '#141E33'],
];

function paletteFor(name) {
  let h = 0;
  for (const c of name) h = (h * 31 + c.charCodeAt(0)) >>> 0;
  return PALETTES[h % PALETTES.length];
}

/**
 * A promotion picture: a wide banner (1200 × 360) with its title and
 * subtitle, or a square advertisement tile (256 × 256) with a lotus mark.
 */
export function promotionSvg({ kind, item }, name) {
  const [from, to] = paletteFor(name);
  const gradient = `<defs><linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient></defs>`;
  if (kind === 'banner') {
    return `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="1200" height="360" viewBox="0 0 1200 360">
  <title>${escapeXml(item.title)}</title>
  ${gradient}
  <rect width="1200" height="360" fill="url(#bg)"/>
  <circle cx="1010" cy="120" r="150" fill="#fff" fill-opacity="0.12"/>
  <circle cx="1010" cy="120" r="90" fill="#fff" fill-opacity="0.18"/>
  <path d="M0 300 Q300 230 600 290 T1200 270 V360 H0 Z" fill="#000" fill-opacity="0.3"/>
  <text x="64" y="150" font-family="Georgia, serif" font-size="64" fill="#fff">${escapeXml(item.title)}</text>
  <text x="64" y="205" font-family="sans-serif" font-size="30" fill="#fff" fill-opacity="0.75">${escapeXml(item.subtitle ?? '')}</text>
</svg>
`;
  }
  return `<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
  <title>${escapeXml(item.title)}</title>
  ${gradient}
  <rect width="256" height="256" fill="url(#bg)"/>
  <g fill="#fff" fill-opacity="0.8" transform="translate(128 150)">
    <ellipse rx="20" ry="52" transform="translate(0 -30)"/>
    <ellipse rx="18" ry="48" transform="rotate(-35) translate(0 -30)"/>
    <ellipse rx="18" ry="48" transform="rotate(35) translate(0 -30)"/>
  </g>
</svg>
`;
}

function page(title, body) {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="dark">
<title>${escapeXml(title)} · Sunavella FM</title>
<style>
  :root { color-scheme: dark; }
  * { box-sizing: border-box; margin: 0; padding: 0; }
  body { background: #0E0A14; color: #F0EAE0; font: 14px/20px "DM Sans", system-ui, sans-serif; padding: 20px; }
  h1 { font: 600 20px/28px "Cormorant Garamond", Georgia, serif; color: #fff; margin-bottom: 4px; }
  p.sub { color: rgba(255, 255, 255, .55); margin-bottom: 16px; }
  table { width: 100%; border-collapse: collapse; }
  th { text-align: left; font-size: 11px; letter-spacing: .1em; text-transform: uppercase; color: rgba(255, 255, 255, .3); padding: 8px; }
  td { padding: 10px 8px; border-top: 1px solid rgba(255, 255, 255, .06); vertical-align: middle; }
  td.time { color: #C45E1A; font-variant-numeric: tabular-nums; white-space: nowrap; width: 1%; }
  .cover { width: 40px; height: 40px; border-radius: 8px; display: block; }
  .artist { color: rgba(255, 255, 255, .55); font-size: 12px; }
  .now { color: #C45E1A; font-size: 11px; letter-spacing: .1em; text-transform: uppercase; }
</style>
</head>
<body>
${body}
</body>
</html>
`;
}

export const PROGRAMME = [
  ['04:30', 'Morning Pirith', 'Protective chanting to open the day'],
  ['05:30', 'Guided Meditation Hour', 'Breath and loving-kindness practice'],
  ['07:00', 'Dhamma Talk', 'A teaching from the Sutta Pitaka'],
  ['09:00', 'Devotional Songs', 'Bakthi gee and gentle melodies'],
  ['12:00', 'Midday Reflection', 'A short talk and silence'],
  ['15:00', 'Stories of the Buddha', 'Jataka tales for all ages'],
  ['18:00', 'Evening Pirith', 'Chanting at twilight'],
  ['19:00', 'Questions & Answers', 'Listeners ask, the Sangha answers'],
  ['21:00', 'Night Meditation', 'Stillness before sleep'],
];

/** The embeddable programme schedule of the station server. */
export function scheduleEmbedPage() {
  const rows = PROGRAMME.map(
    ([time, title, about]) =>
      `<tr><td class="time">${time}</td><td><div>${escapeXml(title)}</div><div class="artist">${escapeXml(about)}</div></td></tr>`,
  ).join('\n');
  return page(
    'Program Schedule',
    `<h1>Program Schedule</h1>
<p class="sub">Every day, Sri Lanka time</p>
<table id="schedule"><thead><tr><th>Time</th><th>Programme</th></tr></thead>
<tbody>
${rows}
</tbody></table>`,
  );
}

/** `HH:MM:SS` in UTC of a time in milliseconds. */
const clock = (ms) => new Date(ms).toISOString().slice(11, 19);

/**
 * The public play history of the station server: what plays now, then the
 * history from the now-playing document, most recent first.
 */
export function historyPage(doc) {
  const row = (entry, now) => {
    const song = entry.song;
    return `<tr><td class="time">${now ? '<span class="now">On air</span>' : `${clock(entry.played_at * 1000)} UTC`}</td>
<td><img class="cover" src="${escapeXml(song.art)}" alt=""></td>
<td><div>${escapeXml(song.title)}</div><div class="artist">${escapeXml(song.artist)}</div></td></tr>`;
  };
  const rows = [row(doc.now_playing, true), ...doc.song_history.map((e) => row(e, false))].join('\n');
  return page(
    'Play History',
    `<h1>Play History</h1>
<p class="sub">Recently played on Sunavella FM</p>
<table id="history"><tbody>
${rows}
</tbody></table>`,
  );
}

/** Where the hosting provider keeps its referral badge. */
export const REFERRAL_BADGE_PATH = '/badges/hosted-by-streamprovider.svg';

/** The hosting provider's referral badge: a small dark pill with its name. */
export function referralBadgeSvg() {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="160" height="40" viewBox="0 0 160 40">
<rect width="160" height="40" rx="8" fill="#1E1A24" stroke="#C45E1A" stroke-opacity=".5"/>
<circle cx="22" cy="20" r="8" fill="none" stroke="#D4A853" stroke-width="2"/>
<circle cx="22" cy="20" r="2.5" fill="#D4A853"/>
<text x="38" y="17" font-family="sans-serif" font-size="8" fill="#9A8A7E" letter-spacing=".5">HOSTED BY</text>
<text x="38" y="29" font-family="sans-serif" font-size="11" font-weight="600" fill="#F0EAE0">StreamProvider</text>
</svg>`;
}
