// The page's images, as content-hashed asset URLs.
import discordMark from './assets/discord.png';
import logo from './assets/logo.png';
import tiktokMark from './assets/tiktok.png';
import xMark from './assets/x.png';
import youtubeMark from './assets/youtube.png';

export const logoUrl = logo;

export const channelMarks = [
  { name: 'Discord', src: discordMark },
  { name: 'YouTube', src: youtubeMark },
  { name: 'TikTok', src: tiktokMark },
  { name: 'X', src: xMark },
] as const;
