/* The shared library's code all comes from the layers; a target needs at
   least one source of its own. */
typedef int ravkacap_export_anchor_unused;
