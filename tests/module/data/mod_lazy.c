/* Calls a function that nothing defines: loads only with lazy binding. */
extern int mod_lazy_nowhere(void);

int mod_lazy_present(void) { return 7; }
int mod_lazy_absent(void) { return mod_lazy_nowhere(); }
