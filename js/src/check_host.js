// Tells emcc that songtime_finding is the host's: the standalone module imports it from env.
mergeInto(LibraryManager.library, { songtime_finding: function (context, finding) {} });
