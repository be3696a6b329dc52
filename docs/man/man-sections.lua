-- pandoc filter for the man pages: a Markdown document's own title becomes
-- DESCRIPTION and its sections move up a level (upper case, as man pages
-- name them). The heads in docs/man/ name their sections in capitals
-- already and are left as they are.
--
-- A man page is read where the project is installed, not in its source
-- tree: a link to one of the documents keeps its text and names the file
-- the install puts under PREFIX/share/doc/ravkacap; a paragraph about the
-- build tree is left out, and the build's program in an example is the
-- installed one.
local docdir = "PREFIX/share/doc/ravkacap/"

function Header(el)
  local text = pandoc.utils.stringify(el)
  if el.level == 1 then
    if text ~= text:upper() then
      return pandoc.Header(1, "DESCRIPTION")
    end
    return el
  end
  el.level = el.level - 1
  if el.level == 1 then
    el.content = {pandoc.Str(text:upper())}
  end
  return el
end

-- The links of docs/*.md are relative to docs/, which installs as docs/.
local function installed_document(target)
  if target:match("^%a[%w+.-]*:") or target:match("^#") then
    return nil
  end
  local path = target:gsub("#.*$", "")
  if not path:match("%.md$") then
    return nil
  end
  if path:match("^%.%./") then
    return docdir .. path:gsub("^%.%./", "")
  end
  return docdir .. "docs/" .. path:gsub("^%./", "")
end

function Link(el)
  local installed = installed_document(el.target)
  if installed == nil then
    return el.content
  end
  -- A link that reads as the file's name becomes the installed file's.
  if pandoc.utils.stringify(el.content):match("%.md$") then
    return {pandoc.Emph({pandoc.Str(installed)})}
  end
  local content = el.content
  table.insert(content, pandoc.Space())
  table.insert(content, pandoc.Str("("))
  table.insert(content, pandoc.Emph({pandoc.Str(installed)}))
  table.insert(content, pandoc.Str(")"))
  return content
end

-- A path into the source tree names what the install does not carry.
local source_tree = {"scripts/", "bench/", "imagefiles/", "tools/", "src/", "tests/"}

function Code(el)
  for _, prefix in ipairs(source_tree) do
    if el.text:sub(1, #prefix) == prefix then
      return {el, pandoc.Space(), pandoc.Str("(in the source tree)")}
    end
  end
  return el
end

-- A paragraph that names a path in the build tree is for those who built
-- the project, not for a reader of the installed page.
function Para(el)
  for _, inline in ipairs(el.content) do
    if inline.t == "Code" and inline.text:match("^build/") then
      return {}
    end
  end
  return el
end

function CodeBlock(el)
  el.text = el.text:gsub("build/tools/ravkacap", "ravkacap")
  return el
end
