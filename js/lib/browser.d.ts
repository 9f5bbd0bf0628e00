// Types of the browser entry: the memory forms only.
export type {
  Bytes, CheckOptions, SongCheck, SongFinding, SongFindingKind, SongFlag, SongInfo, SongStatus, SongTime, SongVerdict,
} from './index.js';
export { check, flagWords, songInfo, songTime } from './index.js';
