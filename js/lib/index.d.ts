// Types of the package for ES modules: the declarations of index.d.cts, one file for both kinds of consumer.
export * from './index.cjs';
