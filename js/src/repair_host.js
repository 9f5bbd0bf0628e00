// Tells emcc that songtime_repair_write is the host's: the standalone module imports it from env.
mergeInto(LibraryManager.library, { songtime_repair_write: function (context, data, bytes) { return 0; } });
