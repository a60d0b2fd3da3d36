{{%AUTOESCAPE context="HTML"}}{{>HEAD}}
<h1>Package set status</h1>

<h2 id="counts">Counts</h2>
<p>{{DISABLED}} disabled {{DISABLED_NOUN}}; {{ENTRIES}} generated {{ENTRIES_NOUN}}.</p>
<table>
<caption class="muted">Generated entries by section and component</caption>
<thead><tr><th scope="col">Section</th>{{#COMPONENT}}<th scope="col" class="number">{{NAME}}</th>{{/COMPONENT}}<th scope="col" class="number">all</th></tr></thead>
<tbody>
{{#SECTION_ROW}}<tr><th scope="row">{{NAME}}</th>{{#CELL}}<td class="number">{{N}}</td>{{/CELL}}</tr>
{{/SECTION_ROW}}</tbody>
</table>

<h2 id="causes">Root causes</h2>
{{#NO_CAUSES}}<p>No generated entries: nothing is held back.</p>{{/NO_CAUSES}}
{{#HAS_CAUSES}}<p>The root causes of the generated entries, the one that holds back the most packages first.</p>
<ol class="causes">
{{#CAUSE}}<li><span class="bar" style="width: {{WIDTH}}px" aria-hidden="true"></span><a href="{{URL}}">{{NAME}}</a> <span class="muted">holds back {{COUNT}} {{NOUN}}</span></li>
{{/CAUSE}}</ol>{{/HAS_CAUSES}}
{{#CHANGE}}
<h2 id="change">Change since {{SINCE}}</h2>
{{#NO_CHANGE}}<p>No entry was added, removed or changed.</p>{{/NO_CHANGE}}
{{#CHANGE_GROUP}}<h3>{{TITLE}} ({{COUNT}})</h3>
<ul>
{{#ITEM}}<li>{{#LINKED}}<a href="{{URL}}">{{NAME}}</a>{{/LINKED}}{{#PLAIN}}{{NAME}}{{/PLAIN}}: the {{COMPONENT}}, {{TEXT}}</li>
{{/ITEM}}</ul>
{{/CHANGE_GROUP}}{{/CHANGE}}
<h2 id="maintainers">Maintainers</h2>
<table>
<thead><tr><th scope="col">Section</th><th scope="col">Handles</th><th scope="col" class="number">Entries</th></tr></thead>
<tbody>
{{#MAINTAINER}}<tr><td><a href="{{URL}}">{{NAME}}</a></td><td>{{HANDLES}}</td><td class="number">{{COUNT}}</td></tr>
{{/MAINTAINER}}</tbody>
</table>

<h2 id="search">Search</h2>
<noscript><p>The search needs JavaScript; every page can also be reached through the links above.</p></noscript>
<form id="search-box" role="search" hidden>
<label for="search-input">A package, maintainer or release name</label>
<input id="search-input" type="search" autocomplete="off" spellcheck="false">
<ul id="search-results"></ul>
</form>
<script src="search.js"></script>
{{>FOOT}}
