/* The converted picture in the firmware's read-only data, from logo to
   logo_end, as firmware projects embed binary files. */
	.section .rodata.logo, "a"
	.global logo
	.global logo_end
logo:
	.incbin LOGO_RAW
logo_end:
