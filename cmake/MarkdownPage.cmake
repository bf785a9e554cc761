# cmake -DMARKDOWN_PY=... -DINPUT=x.md -DOUTPUT=x.html -DTITLE=... -P MarkdownPage.cmake
# A whole HTML page from a Markdown file.
execute_process(COMMAND ${MARKDOWN_PY} -x extra -x toc -o html ${INPUT}
                OUTPUT_VARIABLE body RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "markdown_py failed on ${INPUT}")
endif()
file(WRITE ${OUTPUT} "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<title>${TITLE}</title>
<style>
body { font-family: sans-serif; max-width: 50em; margin: 2em auto; padding: 0 1em; line-height: 1.45; }
code, pre { background: #f2f2f2; }
pre { padding: 0.5em; overflow-x: auto; }
table { border-collapse: collapse; }
td, th { border: 1px solid #ccc; padding: 0.2em 0.5em; text-align: left; }
</style>
</head>
<body>
${body}
</body>
</html>
")
